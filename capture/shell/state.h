#pragma once

#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace shell {

// The set of web UI modules that are doing work which must not be interrupted (a capture that is not
// saved yet). The UI replaces the whole set whenever it changes; the native side only reads it before
// quitting, closing the main window, installing an update or replacing the setup.
class ShellState {
 public:
  // Replaces the whole set with these names; duplicates collapse, an empty list empties the set.
  void set_busy(const std::vector<std::string>& modules);

  // True while the set is not empty.
  bool any_busy() const;

  // The names currently held, in ascending order.
  std::vector<std::string> busy_modules() const;

 private:
  mutable std::mutex mutex_;
  std::set<std::string> busy_;
};

}  // namespace shell
