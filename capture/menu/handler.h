#pragma once

#include <string>
#include <string_view>

#include "capture/panel/host.h"

// What the application menu's own items do, and the About box's text. The quit guard lives here: while
// the web UI reports a busy module, Quit brings the main window forward and asks the UI first.
namespace menu::handler {

inline constexpr std::string_view kSettings = "settings";
inline constexpr std::string_view kQuit = "quit";
inline constexpr std::string_view kShowMain = "show-main";
inline constexpr std::string_view kHide = "hide";

// Runs the item with this id; ids of other items do nothing here.
void on_menu_item(panel::host::Host& host, std::string_view id);

struct About {
  std::string name;
  std::string version;
  std::string short_version;
  std::string comments;
};

About about(std::string_view version);

}  // namespace menu::handler
