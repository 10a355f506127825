#pragma once
// One helper thread that runs a job while its caller does another, for two passes over the same
// bytes (a pack's digest and its payload's hash) that would otherwise run one after the other.

#include <pthread.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace quillmere::pack_disk {

class SideWorker {
 public:
  SideWorker()
      : thread_([this](std::stop_token stop) {
          ::pthread_setname_np(::pthread_self(), "quillmere-hash");
          run(stop);
        }) {}
  ~SideWorker() {
    {
      // Under the lock: the helper checks for the stop and then sleeps with the lock released
      // in one step, so a stop asked between the two would never wake it (and the join below
      // would wait for ever; a send ending at once on an error made that likely).
      std::lock_guard lock(m_);
      thread_.request_stop();
    }
    cv_.notify_all();
  }
  SideWorker(const SideWorker&) = delete;
  SideWorker& operator=(const SideWorker&) = delete;

  // Runs `side` on the helper and `here` on the calling thread; returns when both are done.
  void both(const std::function<void()>& side, const std::function<void()>& here) {
    {
      std::lock_guard lock(m_);
      job_ = &side;
    }
    cv_.notify_all();
    here();
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return job_ == nullptr; });
  }

 private:
  void run(std::stop_token stop) {
    std::unique_lock lock(m_);
    for (;;) {
      cv_.wait(lock, [&] { return job_ != nullptr || stop.stop_requested(); });
      if (!job_) return;
      lock.unlock();
      (*job_)();
      lock.lock();
      job_ = nullptr;
      cv_.notify_all();
    }
  }

  std::mutex m_;
  std::condition_variable cv_;
  const std::function<void()>* job_ = nullptr;
  std::jthread thread_;  // last: it starts once the rest is ready
};

}  // namespace quillmere::pack_disk
