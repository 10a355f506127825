#include "second_reader_task.hpp"

#include <iterator>
#include <new>
#include <system_error>

#include "primary_reader.hpp"

namespace quillmere::qrread_detail {

SecondReaderTask::SecondReaderTask(ByteView image, std::uint32_t w, std::uint32_t h) {
  auto read = [this, image, w, h] {
    try {
      decode_secondary_placed(image, w, h, found_, &boxes_);
    } catch (const std::bad_alloc&) {
      // Out of memory: the frame simply gives fewer payloads.
    }
    done_.store(true, std::memory_order_release);
  };
  try {
    thread_ = std::thread(read);
  } catch (const std::system_error&) {
    read();  // no thread to be had: the payloads still count, only later
  }
}

SecondReaderTask::~SecondReaderTask() {
  if (thread_.joinable()) thread_.join();
}

void SecondReaderTask::take_into(Payloads& out, std::vector<Cell>* boxes) {
  if (thread_.joinable()) thread_.join();
  if (taken_) return;
  taken_ = true;
  out.insert(out.end(), std::make_move_iterator(found_.begin()),
             std::make_move_iterator(found_.end()));
  found_.clear();
  if (boxes) boxes->insert(boxes->end(), boxes_.begin(), boxes_.end());
}

}  // namespace quillmere::qrread_detail
