#pragma once

// In-memory halves of a live socket for tests: the sink records what is sent and can be made to
// stall; the stream hands out what the test pushes.

#include "capture/ai/live/live_socket.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ai::live_socket::testing {

// What the two halves share with the test.
struct Wire {
  std::mutex mutex;
  std::condition_variable_any changed;
  std::vector<std::string> sent;
  bool closed = false;  // a close frame was sent
  bool stalled = false; // sends wait (up to their limit) while set
  std::deque<Inbound> inbox;

  void push(Inbound item) {
    std::lock_guard lock(mutex);
    inbox.push_back(std::move(item));
    changed.notify_all();
  }
  void set_stalled(bool on) {
    std::lock_guard lock(mutex);
    stalled = on;
    changed.notify_all();
  }
  // Waits until the condition holds over the wire (checked under the lock).
  template <class Predicate>
  bool wait(Predicate done, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, [&] { return done(*this); });
  }
};

class FakeSink : public WsSink {
 public:
  explicit FakeSink(std::shared_ptr<Wire> wire) : wire_(std::move(wire)) {}
  SendResult send(const std::string& text, std::chrono::milliseconds limit) override {
    std::unique_lock lock(wire_->mutex);
    if (!wire_->changed.wait_for(lock, limit, [&] { return !wire_->stalled; })) return SendResult::TimedOut;
    wire_->sent.push_back(text);
    wire_->changed.notify_all();
    return SendResult::Sent;
  }
  void close(std::chrono::milliseconds) override {
    std::lock_guard lock(wire_->mutex);
    wire_->closed = true;
    wire_->changed.notify_all();
  }

 private:
  std::shared_ptr<Wire> wire_;
};

class FakeStream : public WsStream {
 public:
  explicit FakeStream(std::shared_ptr<Wire> wire) : wire_(std::move(wire)) {}
  std::optional<Inbound> next(Clock::time_point deadline, std::stop_token stop) override {
    std::unique_lock lock(wire_->mutex);
    auto ready = [&] { return !wire_->inbox.empty(); };
    bool got = deadline == Clock::time_point::max() ? wire_->changed.wait(lock, stop, ready)
                                                    : wire_->changed.wait_until(lock, stop, deadline, ready);
    if (!got) return std::nullopt;
    Inbound item = std::move(wire_->inbox.front());
    wire_->inbox.pop_front();
    return item;
  }

 private:
  std::shared_ptr<Wire> wire_;
};

inline Opened fake_socket(const std::shared_ptr<Wire>& wire) {
  return Opened{std::make_unique<FakeSink>(wire), std::make_unique<FakeStream>(wire)};
}

}  // namespace ai::live_socket::testing
