#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A fixed number of threads taking jobs in order: work that may wait a long time (the network)
// runs here, so it cannot take every thread of the shared blocking pool from file work.
namespace webshell::ext::workers {

class Workers {
 public:
  // `name` is the threads' name (at most 15 characters).
  Workers(std::size_t threads, std::string name);
  // Jobs not yet started are dropped; running ones are waited for.
  ~Workers();
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  void post(std::function<void()> job);

 private:
  void run();

  std::string name_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace webshell::ext::workers
