#pragma once

#include <string_view>

namespace webshell::bridge {

// Pages live on zemly://localhost only.
inline constexpr std::string_view kOrigin = "zemly://localhost/";
bool is_own_origin(std::string_view uri);

enum class Navigation {
  Load,    // our own page: load it in the view
  Opener,  // a link to the outside world: the system opens it, the view stays
  Drop,    // anything else: nothing happens
};

// What to do when a view is asked to go to `uri`, in place or in a new window (never allowed).
// Only a link the user clicked goes to the system opener, and only from a window that opens links.
Navigation decide_navigation(std::string_view uri, bool new_window, bool user_gesture, bool opens_links);

}  // namespace webshell::bridge
