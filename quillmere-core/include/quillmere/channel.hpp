#pragma once
// A small multi-producer channel between threads: bounded (capacity > 0) or unbounded
// (capacity 0). Sends never block: a full bounded channel refuses the value. Closing wakes
// every waiting receiver; values already queued can still be taken after close.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace quillmere {

template <typename T>
class Channel {
 public:
  explicit Channel(std::size_t capacity = 0) : capacity_(capacity) {}

  static std::shared_ptr<Channel> make(std::size_t capacity = 0) {
    return std::make_shared<Channel>(capacity);
  }

  // False when the channel is closed or, if bounded, full; the value is then dropped.
  bool try_send(T value) {
    {
      std::lock_guard lock(m_);
      if (closed_ || (capacity_ != 0 && q_.size() >= capacity_)) return false;
      q_.push_back(std::move(value));
    }
    cv_.notify_one();
    return true;
  }

  std::optional<T> try_recv() {
    std::lock_guard lock(m_);
    if (q_.empty()) return std::nullopt;
    T v = std::move(q_.front());
    q_.pop_front();
    return v;
  }

  // Blocks until a value arrives or the channel is closed and empty.
  std::optional<T> recv() {
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return !q_.empty() || closed_; });
    if (q_.empty()) return std::nullopt;
    T v = std::move(q_.front());
    q_.pop_front();
    return v;
  }

  // Like recv, but gives up after `timeout`.
  template <typename Rep, typename Period>
  std::optional<T> recv_for(std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock lock(m_);
    cv_.wait_for(lock, timeout, [&] { return !q_.empty() || closed_; });
    if (q_.empty()) return std::nullopt;
    T v = std::move(q_.front());
    q_.pop_front();
    return v;
  }

  void close() {
    {
      std::lock_guard lock(m_);
      closed_ = true;
    }
    cv_.notify_all();
  }

  bool closed() const {
    std::lock_guard lock(m_);
    return closed_;
  }

  std::size_t size() const {
    std::lock_guard lock(m_);
    return q_.size();
  }

 private:
  const std::size_t capacity_;
  mutable std::mutex m_;
  std::condition_variable cv_;
  std::deque<T> q_;
  bool closed_ = false;
};

}  // namespace quillmere
