#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "decode/decode.hpp"
#include "decode/still_frames.hpp"
#include "quillmere/qr.hpp"

namespace qd = quillmere::desktop::decode;
using quillmere::Bytes;
using quillmere::Payloads;
using quillmere::YFrame;

namespace {

YFrame tagged(std::uint32_t tag) {
  return YFrame{{}, tag, 1};
}

// A reader that holds each frame until the test lets it go, and answers with the frame's tag.
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  int started = 0;
  int released = 0;
};

TEST(DecodeWorker, BusyWorkerKeepsOneQueuedJobAndDropsTheRest) {
  auto gate = std::make_shared<Gate>();
  auto worker = qd::DecodeWorker::start([gate](const YFrame& f, qd::GridHint g) {
    std::unique_lock lock(gate->m);
    int me = gate->started++;
    gate->cv.notify_all();
    gate->cv.wait(lock, [&] { return gate->released > me; });
    return Payloads{Bytes{static_cast<std::uint8_t>(f.width), g.columns, g.rows}};
  });
  ASSERT_TRUE(worker.has_value());
  auto& w = **worker;

  ASSERT_TRUE(w.offer(tagged(1), {3, 2}));
  {
    std::unique_lock lock(gate->m);
    ASSERT_TRUE(
        gate->cv.wait_for(lock, std::chrono::seconds(5), [&] { return gate->started == 1; }));
  }
  EXPECT_TRUE(w.offer(tagged(2), {1, 1}));   // queued behind the busy read
  EXPECT_FALSE(w.offer(tagged(3), {1, 1}));  // dropped
  EXPECT_TRUE(w.results().empty());

  {
    std::lock_guard lock(gate->m);
    gate->released = 2;
  }
  gate->cv.notify_all();
  std::vector<Payloads> got;
  for (int i = 0; i < 1000 && got.size() < 2; ++i) {
    for (auto& r : w.results()) got.push_back(std::move(r));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], (Payloads{Bytes{1, 3, 2}}));
  EXPECT_EQ(got[1], (Payloads{Bytes{2, 1, 1}}));
}

// Codes side by side, version 2, 4 pixels per module, each in a 200 x 200 square with a quiet
// zone.
YFrame codes_in_a_row(const std::vector<Bytes>& payloads) {
  const auto n = static_cast<std::uint32_t>(payloads.size());
  YFrame frame{Bytes(std::size_t{200} * n * 200, 255), 200 * n, 200};
  for (std::uint32_t i = 0; i < n; ++i) {
    auto matrix = quillmere::encode_qr_matrix(payloads[i], 2, quillmere::QrEcc::L);
    EXPECT_TRUE(matrix.has_value());
    for (std::uint32_t y = 0; y < matrix->width; ++y)
      for (std::uint32_t x = 0; x < matrix->width; ++x)
        if (matrix->dark(x, y))
          for (std::uint32_t dy = 0; dy < 4; ++dy)
            for (std::uint32_t dx = 0; dx < 4; ++dx)
              frame.luma[(40 + y * 4 + dy) * frame.width + 200 * i + 40 + x * 4 + dx] = 0;
  }
  return frame;
}

TEST(DecodeWorker, ReadsCodesWithTheCorePipeline) {
  const Bytes payload = {'Q', 'M', 0x00, 0xff, 0x10};
  const YFrame frame = codes_in_a_row({payload});

  auto worker = qd::DecodeWorker::start();
  ASSERT_TRUE(worker.has_value());
  ASSERT_TRUE((*worker)->offer(frame, {1, 1}));
  std::vector<Payloads> got;
  for (int i = 0; i < 2500 && got.empty(); ++i) {
    got = (*worker)->results();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got[0], Payloads{payload});
}

// The nice value of the calling thread (Linux keeps one per thread).
int this_thread_nice() {
  return getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
}

// The sender's watch reads beside the codes it shows: its thread yields to the interface's, and
// lowering it must not lower the thread that started it (nor the process).
TEST(DecodeWorker, BackgroundReaderRunsBelowTheInterface) {
  const int mine = this_thread_nice();
  for (const bool background : {false, true}) {
    auto seen = std::make_shared<std::atomic<int>>(-100);
    auto reader = [seen](const YFrame&, qd::GridHint) {
      seen->store(this_thread_nice());
      return Payloads{Bytes{1}};
    };
    auto worker =
        background ? qd::DecodeWorker::start_background(reader) : qd::DecodeWorker::start(reader);
    ASSERT_TRUE(worker.has_value());
    ASSERT_TRUE((*worker)->offer(tagged(1), {1, 1}));
    for (int i = 0; i < 2500 && (*worker)->results().empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(seen->load(), background ? 19 : mine) << (background ? "background" : "normal");
    EXPECT_EQ(this_thread_nice(), mine);
  }
}

}  // namespace

// A picture that stays the same for half a second is read whole once: every code it holds, not
// only the grid expected. Camera frames, and the same picture before or after, read as usual.
TEST(FrameReader, PictureThatStaysTheSameIsReadWholeOnce) {
  const std::vector<Bytes> payloads = {{'a', 1}, {'b', 2}, {'c', 3}};
  const YFrame page = codes_in_a_row(payloads);
  const YFrame other = codes_in_a_row({{'d', 4}});
  auto now = std::chrono::steady_clock::time_point{};
  qd::FrameReader read([&] { return now; });
  auto at = [&](int ms, const YFrame& f) {
    now = std::chrono::steady_clock::time_point{} + std::chrono::milliseconds(ms);
    return read(f, {1, 1}).size();
  };
  EXPECT_EQ(at(0, page), 1u);  // one code expected: the camera read stops there
  EXPECT_EQ(at(300, page), 1u);
  EXPECT_EQ(at(600, page), 3u);  // still for half a second: read whole
  EXPECT_EQ(at(700, page), 1u);  // once
  EXPECT_EQ(at(800, other), 1u);
  EXPECT_EQ(at(1000, page), 1u);  // the picture came back: its half second starts again
  EXPECT_EQ(at(1500, page), 3u);
}
