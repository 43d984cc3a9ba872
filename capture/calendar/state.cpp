/*
 * Keeps the data the calendar's threads share and ends those threads in an orderly way. Event
 * lists are published as whole snapshots, so readers need the lock just to copy a pointer.
 * Destruction raises both stop signals first and then joins threads until none is left.
 */
#include "capture/calendar/state.h"

#include <pthread.h>

namespace calendar {

void Stop::request() {
  {
    // Set under the mutex, so a waiter that has just tested the flag cannot fall asleep and miss
    // the notification.
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  changed_.notify_all();
}

bool Stop::requested() const {
  std::lock_guard lock(mutex_);
  return stopped_;
}

bool Stop::wait_for(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [this] { return stopped_; });
}

void Inner::rebuild_events() {
  // A fresh vector each time: a reader that still holds the old snapshot keeps it unchanged.
  auto all = std::make_shared<std::vector<CalendarEvent>>();
  for (const auto& [provider, connection] : connections) {
    all->insert(all->end(), connection.events.begin(), connection.events.end());
  }
  events = std::move(all);
}

CalendarState::CalendarState(std::shared_ptr<Host> host) : host_(std::move(host)) {}

CalendarState::~CalendarState() {
  stop_.request();
  cancel = true;
  // A thread being joined may still start another (a sign-in that ends starts its sync), which
  // sees the stop at once; every thread is joined before the state goes.
  for (;;) {
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(threads_mutex_);
      // Taken out under the lock but joined outside it, since a thread being joined may need this
      // lock to spawn.
      threads.swap(threads_);
    }
    if (threads.empty()) return;
    for (auto& thread : threads) thread.join();
  }
}

Events CalendarState::events() const {
  std::lock_guard lock(inner_mutex);
  return inner.events;
}

std::optional<std::string> CalendarState::picked_for(bool take) {
  std::lock_guard lock(picked_mutex_);
  if (!take) return picked_;
  return std::exchange(picked_, std::nullopt);
}

void CalendarState::set_picked(std::optional<std::string> id) {
  std::lock_guard lock(picked_mutex_);
  picked_ = std::move(id);
}

void CalendarState::spawn(const char* name, std::function<void()> job) {
  std::lock_guard lock(threads_mutex_);
  std::thread thread(std::move(job));
  pthread_setname_np(thread.native_handle(), name);
  threads_.push_back(std::move(thread));
}

}  // namespace calendar
