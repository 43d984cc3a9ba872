#include "capture/shell/state.h"

namespace shell {

void ShellState::set_busy(const std::vector<std::string>& modules) {
  std::set<std::string> next(modules.begin(), modules.end());
  std::lock_guard lock(mutex_);
  busy_.swap(next);
}

bool ShellState::any_busy() const {
  std::lock_guard lock(mutex_);
  return !busy_.empty();
}

std::vector<std::string> ShellState::busy_modules() const {
  std::lock_guard lock(mutex_);
  return {busy_.begin(), busy_.end()};
}

void ShellState::set_unsaved(const std::vector<std::string>& modules) {
  std::set<std::string> next(modules.begin(), modules.end());
  std::lock_guard lock(mutex_);
  unsaved_.swap(next);
}

bool ShellState::any_unsaved() const {
  std::lock_guard lock(mutex_);
  return !unsaved_.empty();
}

void ShellState::forget_page() {
  std::lock_guard lock(mutex_);
  busy_.clear();
  unsaved_.clear();
}

}  // namespace shell
