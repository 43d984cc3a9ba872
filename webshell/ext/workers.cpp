#include "webshell/ext/workers.h"

#include <pthread.h>

#include <algorithm>

namespace webshell::ext::workers {

Workers::Workers(std::size_t threads, std::string name, std::size_t per_key)
    : name_(std::move(name)), per_key_(per_key) {
  for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { run(); });
}

Workers::~Workers() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    jobs_.clear();
  }
  wake_.notify_all();
  for (auto& thread : threads_) thread.join();
}

void Workers::post(std::string key, std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back({std::move(key), std::move(job)});
  }
  wake_.notify_one();
}

std::deque<Workers::Job>::iterator Workers::next_job() {
  return std::find_if(jobs_.begin(), jobs_.end(), [this](const Job& job) {
    const auto it = running_.find(job.key);
    return it == running_.end() || it->second < per_key_;
  });
}

void Workers::run() {
  pthread_setname_np(pthread_self(), name_.c_str());
  std::unique_lock lock(mutex_);
  while (true) {
    std::deque<Job>::iterator next;
    wake_.wait(lock, [&] { return stopping_ || (next = next_job()) != jobs_.end(); });
    if (stopping_) return;
    Job job = std::move(*next);
    jobs_.erase(next);
    ++running_[job.key];
    lock.unlock();
    job.run();
    job.run = nullptr;  // what the job holds goes now, not when the next one is taken
    lock.lock();
    // A job this frees to run is taken by this thread on its next turn: any idle thread would have
    // taken every job that could already run.
    if (--running_[job.key] == 0) running_.erase(job.key);
  }
}

}  // namespace webshell::ext::workers
