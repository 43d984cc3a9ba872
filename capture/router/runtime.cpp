/*
 * Runs posted jobs on two separate thread pools, each an io_context served by several threads, so
 * jobs of one pool can overlap and finish in any order. Delayed jobs wait on a timer in the task
 * pool.
 */
#include "capture/router/runtime.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <pthread.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

namespace router::runtime {
namespace {

constexpr unsigned kBlockingThreads = 16;

// hardware_concurrency may return 0 when the count is unknown; the floor of 2 covers that.
unsigned task_threads() { return std::max(2u, std::thread::hardware_concurrency()); }

}  // namespace

// A fixed set of named threads running one io_context until the pool is destroyed.
class Runtime::Pool {
 public:
  Pool(const std::string& name, unsigned count) : work_(boost::asio::make_work_guard(context_)) {
    threads_.reserve(count);
    for (unsigned i = 0; i < count; ++i) {
      threads_.emplace_back([this, name] {
        // Linux allows 15 characters in a thread name; "zemly-blocking" has 14.
        pthread_setname_np(pthread_self(), name.c_str());
        context_.run();
      });
    }
  }

  ~Pool() {
    work_.reset();
    // Makes run() return without starting queued jobs; the joins then wait for running ones, so a
    // pool must not be destroyed from its own thread.
    context_.stop();
    for (std::thread& thread : threads_) thread.join();
  }

  void post(std::function<void()> job) { boost::asio::post(context_, std::move(job)); }

  void after(std::chrono::nanoseconds delay, std::function<void()> job) {
    auto timer = std::make_shared<boost::asio::steady_timer>(context_, delay);
    // The handler holds the timer, since destroying it would cancel the wait.
    timer->async_wait([timer, job = std::move(job)](const boost::system::error_code& error) {
      if (!error) job();
    });
  }

 private:
  // Declared first because the work guard and the threads use it.
  boost::asio::io_context context_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
};

Runtime::Runtime()
    : tasks_(std::make_unique<Pool>("zemly-task", task_threads())),
      blocking_(std::make_unique<Pool>("zemly-blocking", kBlockingThreads)) {}

Runtime::~Runtime() {
  // Tasks may still hand work to the blocking pool, so they stop first.
  tasks_.reset();
  blocking_.reset();
}

void Runtime::spawn(std::function<void()> job) { tasks_->post(std::move(job)); }

void Runtime::spawn_blocking(std::function<void()> job) { blocking_->post(std::move(job)); }

void Runtime::after(std::chrono::nanoseconds delay, std::function<void()> job) { tasks_->after(delay, std::move(job)); }

}  // namespace router::runtime
