#pragma once
// The second QR reader on a whole frame, run on a thread of its own so that it uses the other
// core while the caller goes on with the first reader's attempts. It reads what the second
// reader alone reads on that frame; the caller merges its payloads once it is done.

#include <atomic>
#include <cstdint>
#include <thread>

#include "quillmere/qrread.hpp"

namespace quillmere::qrread_detail {

class SecondReaderTask {
 public:
  // Starts reading `image`, which must stay valid until the task is joined (by take() or the
  // destructor). When no thread can be started it reads at once, on the caller's thread.
  SecondReaderTask(ByteView image, std::uint32_t w, std::uint32_t h);
  ~SecondReaderTask();
  SecondReaderTask(const SecondReaderTask&) = delete;
  SecondReaderTask& operator=(const SecondReaderTask&) = delete;

  // Whether its payloads are ready, without waiting.
  bool done() const { return done_.load(std::memory_order_acquire); }
  // Waits for it and moves its payloads to the end of `out`, once, and where they sat in the
  // frame to `boxes` when set; later calls add nothing.
  void take_into(Payloads& out, std::vector<Cell>* boxes = nullptr);

 private:
  Payloads found_;
  std::vector<Cell> boxes_;
  std::atomic<bool> done_{false};
  bool taken_ = false;
  std::thread thread_;
};

}  // namespace quillmere::qrread_detail
