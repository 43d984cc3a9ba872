#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A fixed number of threads taking jobs in order: work that may wait a long time (the network)
// runs here, so it cannot take every thread of the shared blocking pool from file work. A job may
// name a key (a server, say): at most `per_key` jobs of one key run at once, and a job whose key is
// at that limit lets later jobs of other keys go first, so jobs that hang on one key leave threads
// for the others.
namespace webshell::ext::workers {

class Workers {
 public:
  // `name` is the threads' name (at most 15 characters).
  Workers(std::size_t threads, std::string name, std::size_t per_key = std::numeric_limits<std::size_t>::max());
  // Jobs not yet started are dropped; running ones are waited for.
  ~Workers();
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  void post(std::function<void()> job) { post({}, std::move(job)); }
  void post(std::string key, std::function<void()> job);

 private:
  struct Job {
    std::string key;
    std::function<void()> run;
  };
  void run();
  // The first waiting job whose key is below its limit (jobs_.end() when none).
  std::deque<Job>::iterator next_job();

  std::string name_;
  std::size_t per_key_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  std::map<std::string, std::size_t> running_;  // jobs running, by key (keys with none are removed)
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace webshell::ext::workers
