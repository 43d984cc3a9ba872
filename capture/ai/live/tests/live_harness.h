#pragma once

// What the live owner's tests share: a clock that moves only when the test says, and a record of the
// owner's trace lines and "ai:live" events that a test can wait on.

#include "capture/ai/live/live_owner.h"
#include "capture/ai/live/live_slot.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ai::live::testing {

class VirtualClock : public live_owner::Clock {
 public:
  live_owner::TimePoint now() const override {
    std::lock_guard lock(mutex_);
    return now_;
  }

  live_io::EventQueue::Batch wait(const std::shared_ptr<live_io::EventQueue>& inbox,
                                  live_owner::TimePoint deadline) override {
    {
      std::lock_guard lock(mutex_);
      inbox_ = inbox;
      if (now_ >= deadline) return inbox->wait(live_socket::Clock::now());
    }
    // advance() wakes the inbox, so this wait ends when the time moves too.
    return inbox->wait(live_socket::Clock::now() + std::chrono::hours(1));
  }

  void advance(std::chrono::milliseconds by) {
    std::shared_ptr<live_io::EventQueue> inbox;
    {
      std::lock_guard lock(mutex_);
      now_ += by;
      inbox = inbox_.lock();
    }
    if (inbox) inbox->wake();
  }

 private:
  mutable std::mutex mutex_;
  live_owner::TimePoint now_{std::chrono::hours(1)};
  std::weak_ptr<live_io::EventQueue> inbox_;
};

// Trace lines and events in the order they came.
class Record : public Emit, public std::enable_shared_from_this<Record> {
 public:
  void emit(const LiveEvent& event) override {
    std::lock_guard lock(mutex_);
    events_.push_back(event);
    changed_.notify_all();
  }

  // Holds the record, which may outlive the test when an owner does.
  Tracer tracer() {
    return [self = shared_from_this()](const std::string& line) {
      std::lock_guard lock(self->mutex_);
      self->lines_.push_back(line);
      self->changed_.notify_all();
    };
  }

  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  std::vector<LiveEvent> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

  // Waits up to 10 s until the record satisfies `done`.
  bool wait(const std::function<bool(const std::vector<std::string>&, const std::vector<LiveEvent>&)>& done) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return done(lines_, events_); });
  }
  bool wait_line(const std::string& line) const {
    return wait([&](const auto& lines, const auto&) { return std::find(lines.begin(), lines.end(), line) != lines.end(); });
  }
  bool wait_event(const LiveEvent& event) const {
    return wait([&](const auto&, const auto& events) { return std::find(events.begin(), events.end(), event) != events.end(); });
  }
  bool has_line(const std::string& line) const {
    auto all = lines();
    return std::find(all.begin(), all.end(), line) != all.end();
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> lines_;
  std::vector<LiveEvent> events_;
};

}  // namespace ai::live::testing
