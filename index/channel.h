#pragma once

// An unbounded first-in-first-out queue between threads: any number of senders, one receiver.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace channel {

template <class T>
class Channel {
 public:
  // Queues the message; false once the channel is closed.
  bool send(T message) {
    {
      std::lock_guard guard(mutex_);
      if (closed_) return false;
      queue_.push_back(std::move(message));
    }
    ready_.notify_one();
    return true;
  }

  // The next message, waiting for one; nothing once the channel is closed and empty.
  std::optional<T> receive() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return closed_ || !queue_.empty(); });
    return take();
  }

  // The next message if one is queued within `wait`; nothing when none came by then or the
  // channel is closed and empty.
  std::optional<T> receive_for(std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    ready_.wait_for(lock, wait, [&] { return closed_ || !queue_.empty(); });
    return take();
  }

  bool closed() {
    std::lock_guard guard(mutex_);
    return closed_;
  }

  // Whether a message is queued and not yet taken.
  bool waiting() {
    std::lock_guard guard(mutex_);
    return !queue_.empty();
  }

  // The receiver ends once what was queued is taken.
  void close() {
    {
      std::lock_guard guard(mutex_);
      closed_ = true;
    }
    ready_.notify_all();
  }

 private:
  // With the lock held.
  std::optional<T> take() {
    if (queue_.empty()) return std::nullopt;
    T message = std::move(queue_.front());
    queue_.pop_front();
    return message;
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<T> queue_;
  bool closed_ = false;
};

}  // namespace channel
