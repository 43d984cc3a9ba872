#include "capture/login/state.h"

#include <pthread.h>

#include <utility>

namespace login {

LoginState::LoginState(std::shared_ptr<Host> host) : host_(std::move(host)) {}

LoginState::~LoginState() {
  ending = true;
  std::map<std::thread::id, std::thread> running;
  std::thread ended;
  {
    std::lock_guard lock(threads_mutex_);
    running.swap(running_);
    ended = std::move(ended_);
  }
  for (auto& [id, thread] : running) thread.join();
  if (ended.joinable()) ended.join();
}

status::Status LoginState::status() const {
  std::lock_guard lock(inner_mutex);
  return inner.status;
}

void LoginState::spawn(const char* name, std::function<void()> job) {
  std::lock_guard lock(threads_mutex_);
  std::thread thread([this, job = std::move(job)] {
    job();
    retire(std::this_thread::get_id());
  });
  pthread_setname_np(thread.native_handle(), name);
  running_.emplace(thread.get_id(), std::move(thread));
}

void LoginState::retire(std::thread::id id) {
  std::thread earlier;
  {
    std::lock_guard lock(threads_mutex_);
    const auto found = running_.find(id);
    // Gone when the state is being destroyed: its destructor joins this thread.
    if (found == running_.end()) return;
    earlier = std::exchange(ended_, std::move(found->second));
    running_.erase(found);
  }
  // The thread that ended before this one has finished its job: joining it takes no time.
  if (earlier.joinable()) earlier.join();
}

}  // namespace login
