#pragma once

#include <deque>
#include <functional>
#include <mutex>

namespace webshell::bridge {

// Tasks waiting for the main thread. Any thread posts; the loop drains. Once closed (the loop
// ended) posts fail and the waiting tasks are dropped unrun, so nobody waits for them forever.
class MainQueue {
 public:
  // Asks the loop to call drain() soon; called once per batch of posts, from the posting thread.
  using Schedule = std::function<void()>;

  explicit MainQueue(Schedule schedule) : schedule_(std::move(schedule)) {}

  bool post(std::function<void()> task);
  // Runs the tasks queued so far, in order (main thread).
  void drain();
  void close();

 private:
  Schedule schedule_;
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  bool scheduled_ = false;
  bool closed_ = false;
};

}  // namespace webshell::bridge
