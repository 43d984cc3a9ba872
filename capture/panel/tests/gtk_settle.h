#pragma once

#include <chrono>
#include <functional>

#include <gtk/gtk.h>

namespace panel::testing {

// Runs the GTK loop until the condition holds or the time is up; answers the condition. The default
// limit is generous: it only ends a wait that has failed, and on a busy two-core machine the window
// manager can take seconds to map or activate a window.
inline bool settle(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
    if (done()) return true;
    g_usleep(10000);
  }
  return done();
}

}  // namespace panel::testing
