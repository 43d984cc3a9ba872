#pragma once

#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace shell {

// The set of web UI modules that are doing work which must not be interrupted (a capture that is not
// saved yet). The UI replaces the whole set whenever it changes; the native side only reads it before
// quitting, closing the main window, installing an update or replacing the setup.
// Beside it, the modules that hold writes the disk has not taken (a full disk, a folder that cannot
// be written): they are done, but a quit would lose what they hold, so the quit and the close ask
// the page first.
class ShellState {
 public:
  // Replaces the whole set with these names; duplicates collapse, an empty list empties the set.
  void set_busy(const std::vector<std::string>& modules);

  // True while the set is not empty.
  bool any_busy() const;

  // The names currently held, in ascending order.
  std::vector<std::string> busy_modules() const;

  // Replaces the set of modules holding unsaved writes, as set_busy does the busy set.
  void set_unsaved(const std::vector<std::string>& modules);

  // True while some module holds writes the disk has not taken.
  bool any_unsaved() const;

  // Forgets both sets: the page that reported them is gone, and with it what it held.
  void forget_page();

 private:
  // Replaces `set`, one of the two below, with these names under the lock.
  void replace(std::set<std::string>& set, const std::vector<std::string>& modules);
  // Whether `set`, one of the two below, holds a name, read under the lock.
  bool any(const std::set<std::string>& set) const;

  mutable std::mutex mutex_;
  std::set<std::string> busy_;
  std::set<std::string> unsaved_;
};

}  // namespace shell
