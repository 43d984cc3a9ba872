/*
 * Sorts a requested address into load, open outside or drop, testing the own origin before the
 * click and the scheme.
 */
#include "bridge/navigation.h"

namespace webshell::bridge {

bool is_own_origin(std::string_view uri) { return uri.starts_with(kOrigin); }

Navigation decide_navigation(std::string_view uri, bool new_window, bool user_gesture, bool opens_links) {
  // A new window for an own page falls through to Drop, as its scheme is not listed below.
  if (!new_window && is_own_origin(uri)) {
    return Navigation::Load;
  }
  if (user_gesture && opens_links) {
    for (std::string_view scheme : {"http:", "https:", "mailto:", "tel:"}) {
      if (uri.starts_with(scheme)) return Navigation::Opener;
    }
  }
  return Navigation::Drop;
}

}  // namespace webshell::bridge
