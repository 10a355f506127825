#pragma once
// Ctrl-C during a long step that can stop cleanly: the first one asks the step to stop at its
// next piece (so it can say what it leaves and how to finish), a second one ends the program at
// once. Test hooks stand in for a crash, a Ctrl-C or a pause at a chosen point.

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace quillmere::cli {

class StopOnInterrupt {
 public:
  StopOnInterrupt();
  ~StopOnInterrupt();
  StopOnInterrupt(const StopOnInterrupt&) = delete;
  StopOnInterrupt& operator=(const StopOnInterrupt&) = delete;
  const std::atomic<bool>* flag() const;
};

// Numbers from the environment (unset: never): QUILLMERE_TEST_KILL_AFTER=N kills the program with
// SIGKILL once N bytes are held, written or sent, as a crash or a power cut would;
// QUILLMERE_TEST_INTERRUPT_AFTER=N raises SIGINT there (a Ctrl-C); QUILLMERE_TEST_PAUSE_AFTER=N
// stops the program there (SIGSTOP) until it is continued; QUILLMERE_TEST_KILL_PLACING=N kills it
// once N entries have been moved into place.
class TestHooks {
 public:
  TestHooks();
  void bytes(std::uint64_t done);
  void placed(std::size_t done);

 private:
  std::uint64_t kill_after_, interrupt_after_, pause_after_, kill_placing_;
  bool interrupted_ = false, paused_ = false;
};

}  // namespace quillmere::cli
