#pragma once

#include <memory>
#include <mutex>

// The POSIX function index() makes a global namespace of that name impossible, so the index client's
// module lives in capture::index.
namespace capture::index {

namespace supervisor {
class Supervisor;
}

// The index client's state for the whole process: a cell that start-up fills once with the supervisor
// of the index program. Empty until then; the commands answer "restarting" meanwhile.
class IndexState {
 public:
  void set(std::shared_ptr<supervisor::Supervisor> supervisor) {
    std::lock_guard lock(mutex_);
    if (!supervisor_) supervisor_ = std::move(supervisor);
  }
  std::shared_ptr<supervisor::Supervisor> get() const {
    std::lock_guard lock(mutex_);
    return supervisor_;
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<supervisor::Supervisor> supervisor_;
};

}  // namespace capture::index
