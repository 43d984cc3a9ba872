#pragma once

// An unbounded first-in-first-out queue between threads: any number of senders, one receiver.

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
    if (queue_.empty()) return std::nullopt;
    T message = std::move(queue_.front());
    queue_.pop_front();
    return message;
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
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<T> queue_;
  bool closed_ = false;
};

}  // namespace channel
