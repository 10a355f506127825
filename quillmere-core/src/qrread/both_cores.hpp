#pragma once
// Two pieces of one frame's work at once: one on a thread of its own, the other on the caller's.
// The reading routines share no state, so each piece only needs its own output.

#include <system_error>
#include <thread>
#include <utility>

namespace quillmere::qrread_detail {

template <typename Here, typename There>
void on_both_cores(Here&& here, There&& there) {
  std::thread other;
  try {
    other = std::thread(std::forward<There>(there));
  } catch (const std::system_error&) {
    there();  // no thread to be had: both pieces here, one after the other
  }
  here();
  if (other.joinable()) other.join();
}

}  // namespace quillmere::qrread_detail
