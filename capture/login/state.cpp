#include "capture/login/state.h"

#include <pthread.h>

namespace login {

LoginState::LoginState(std::shared_ptr<Host> host) : host_(std::move(host)) {}

LoginState::~LoginState() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(threads_mutex_);
    threads.swap(threads_);
  }
  for (auto& thread : threads) thread.join();
}

status::Status LoginState::status() const {
  std::lock_guard lock(inner_mutex);
  return inner.status;
}

void LoginState::spawn(const char* name, std::function<void()> job) {
  std::lock_guard lock(threads_mutex_);
  std::thread thread(std::move(job));
  pthread_setname_np(thread.native_handle(), name);
  threads_.push_back(std::move(thread));
}

}  // namespace login
