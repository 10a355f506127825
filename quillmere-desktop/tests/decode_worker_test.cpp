#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "decode/decode.hpp"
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

TEST(DecodeWorker, ReadsCodesWithTheCorePipeline) {
  // One code drawn into a 200 x 200 frame, 4 pixels per module, with a quiet zone.
  const Bytes payload = {'Q', 'M', 0x00, 0xff, 0x10};
  auto matrix = quillmere::encode_qr_matrix(payload, 2, quillmere::QrEcc::L);
  ASSERT_TRUE(matrix.has_value());
  YFrame frame{Bytes(200 * 200, 255), 200, 200};
  for (std::uint32_t y = 0; y < matrix->width; ++y)
    for (std::uint32_t x = 0; x < matrix->width; ++x)
      if (matrix->dark(x, y))
        for (std::uint32_t dy = 0; dy < 4; ++dy)
          for (std::uint32_t dx = 0; dx < 4; ++dx)
            frame.luma[(40 + y * 4 + dy) * 200 + 40 + x * 4 + dx] = 0;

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

}  // namespace
