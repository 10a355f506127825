#pragma once
// Two pieces of one frame's work at once: one on a thread of its own, the other on the caller's.
// The reading routines share no state, so each piece only needs its own output.

#include <cstddef>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

#include "quillmere/qrread.hpp"

namespace quillmere::qrread_detail {

// Runs `here` on this thread and `there` on another one at the same time, and returns once both
// are done. What either throws is thrown here, after both have ended.
template <typename Here, typename There>
void on_both_cores(Here&& here, There&& there) {
  std::exception_ptr failed_there;
  auto guarded = [&] {
    try {
      there();
    } catch (...) {
      failed_there = std::current_exception();
    }
  };
  std::thread other;
  try {
    other = std::thread(guarded);
  } catch (const std::system_error&) {
    guarded();  // no thread to be had: both pieces here, one after the other
  }
  try {
    here();
  } catch (...) {
    if (other.joinable()) other.join();
    throw;
  }
  if (other.joinable()) other.join();
  if (failed_there) std::rethrow_exception(failed_there);
}

// Items 0 .. n - 1 shared between this thread (the even ones) and one more (the odd ones), so
// that neighbours in a row are read at once. `read_one(i, out, boxes)` appends what item i gives
// to the lists it is handed: each side has lists of its own, appended to `out` and `boxes`
// afterwards, this thread's first.
template <typename ReadOne>
void each_on_both_cores(std::size_t n, Payloads& out, std::vector<Cell>& boxes,
                        ReadOne&& read_one) {
  if (n == 0) return;
  if (n == 1) {
    read_one(std::size_t{0}, out, boxes);
    return;
  }
  Payloads other_out;
  std::vector<Cell> other_boxes;
  on_both_cores(
      [&] {
        for (std::size_t i = 0; i < n; i += 2) read_one(i, out, boxes);
      },
      [&] {
        for (std::size_t i = 1; i < n; i += 2) read_one(i, other_out, other_boxes);
      });
  out.insert(out.end(), other_out.begin(), other_out.end());
  boxes.insert(boxes.end(), other_boxes.begin(), other_boxes.end());
}

}  // namespace quillmere::qrread_detail
