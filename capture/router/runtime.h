#pragma once

#include <chrono>
#include <functional>
#include <memory>

// The application's async runtime: a pool of threads for command tasks, live sessions and uploads,
// and a separate pool for blocking work (files, keychain, pipes), so that a slow disk or keychain never
// holds up the tasks. The Asio machinery stays inside runtime.cpp.
namespace router::runtime {

class Runtime {
 public:
  // Starts the threads: "zemly-task" for tasks, "zemly-blocking" for blocking work.
  Runtime();
  // Stops taking work, lets the running jobs end and joins every thread.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Runs the job as a task on the task pool; returns at once.
  void spawn(std::function<void()> job);
  // Runs the job on the blocking pool; returns at once.
  void spawn_blocking(std::function<void()> job);
  // Runs the job as a task once the delay has passed; returns at once. No thread waits meanwhile. A
  // job still waiting when the runtime stops is dropped without running.
  void after(std::chrono::nanoseconds delay, std::function<void()> job);

 private:
  class Pool;
  std::unique_ptr<Pool> tasks_;
  std::unique_ptr<Pool> blocking_;
};

}  // namespace router::runtime
