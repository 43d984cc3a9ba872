/*
 * Keeps two sets of module names behind one mutex, each replaced as a whole by the page's latest
 * report and asked only whether it is empty, or copied out for the caller.
 */
#include "capture/shell/state.h"

namespace shell {

void ShellState::set_busy(const std::vector<std::string>& modules) { replace(busy_, modules); }

bool ShellState::any_busy() const { return any(busy_); }

std::vector<std::string> ShellState::busy_modules() const {
  std::lock_guard lock(mutex_);
  return {busy_.begin(), busy_.end()};
}

void ShellState::set_unsaved(const std::vector<std::string>& modules) { replace(unsaved_, modules); }

bool ShellState::any_unsaved() const { return any(unsaved_); }

void ShellState::forget_page() {
  std::lock_guard lock(mutex_);
  busy_.clear();
  unsaved_.clear();
}

void ShellState::replace(std::set<std::string>& set, const std::vector<std::string>& modules) {
  // Built before the lock is taken, and declared first so that the old names are freed after its
  // release.
  std::set<std::string> next(modules.begin(), modules.end());
  std::lock_guard lock(mutex_);
  set.swap(next);
}

bool ShellState::any(const std::set<std::string>& set) const {
  std::lock_guard lock(mutex_);
  return !set.empty();
}

}  // namespace shell
