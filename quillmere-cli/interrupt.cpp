// The flag a first Ctrl-C sets (a handler can do no more than that), and the test hooks.

#include "interrupt.hpp"

#include <signal.h>

#include <cstdlib>

namespace quillmere::cli {

namespace {

std::atomic<bool> g_stop{false};

void ask_to_stop(int) {
  g_stop.store(true);
}

std::uint64_t from_env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::strtoull(v, nullptr, 10) : 0;
}

}  // namespace

StopOnInterrupt::StopOnInterrupt() {
  g_stop.store(false);
  struct sigaction sa {};
  sa.sa_handler = ask_to_stop;
  sa.sa_flags = SA_RESETHAND;  // the second Ctrl-C ends the program at once
  ::sigaction(SIGINT, &sa, nullptr);
}

StopOnInterrupt::~StopOnInterrupt() {
  ::signal(SIGINT, SIG_DFL);
}

const std::atomic<bool>* StopOnInterrupt::flag() const {
  return &g_stop;
}

TestHooks::TestHooks()
    : kill_after_(from_env("QUILLMERE_TEST_KILL_AFTER")),
      interrupt_after_(from_env("QUILLMERE_TEST_INTERRUPT_AFTER")),
      pause_after_(from_env("QUILLMERE_TEST_PAUSE_AFTER")),
      kill_placing_(from_env("QUILLMERE_TEST_KILL_PLACING")) {}

void TestHooks::bytes(std::uint64_t done) {
  if (kill_after_ != 0 && done >= kill_after_) ::raise(SIGKILL);
  if (interrupt_after_ != 0 && done >= interrupt_after_ && !interrupted_) {
    interrupted_ = true;
    ::raise(SIGINT);
  }
  if (pause_after_ != 0 && done >= pause_after_ && !paused_) {
    paused_ = true;
    ::raise(SIGSTOP);
  }
}

void TestHooks::placed(std::size_t done) {
  if (kill_placing_ != 0 && done >= kill_placing_) ::raise(SIGKILL);
}

}  // namespace quillmere::cli
