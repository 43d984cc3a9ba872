/*
 * Carries out the application menu's own items by handing each known id to the panel rules or the
 * host, and supplies the About text. The menu bar deals with its editing and window items itself
 * and passes other ids here.
 */
#include "capture/menu/handler.h"

#include "capture/panel/rules.h"

namespace menu::handler {

void on_menu_item(panel::host::Host& host, std::string_view id) {
  if (id == kShowMain) {
    panel::rules::show_main(host);
  } else if (id == kSettings) {
    host.emit_to_all("menu:settings");
  } else if (id == kQuit) {
    panel::rules::quit_or_ask(host);
  } else if (id == kHide) {
    host.windows().hide_application();
  }
}

// For version "1.2.0" the short version is "v1.2.0".
About about(std::string_view version) {
  return {
      .name = "Zemly",
      .version = std::string(version),
      .short_version = "v" + std::string(version),
      .comments = "Meeting capture for your company. Captures both sides of an online meeting, transcribes and "
                  "summarises it with your company's own cloud AI, and saves a transcript, notes, summaries and "
                  "audio per meeting to ~/Documents/Zemly.",
  };
}

}  // namespace menu::handler
