#include "capture/detect_card/detect_card.h"

#include <cstdlib>

namespace detect_card {

common::Result<void> create(const webshell::App& app) {
#if ZEMLY_TEST_BUILD
  // Lets the start-up test see that a card window which cannot be built leaves the application running.
  if (std::getenv("ZEMLY_TEST_FAIL_CARD_WINDOW")) return common::err("the test asked the card window to fail");
#endif
  webshell::WindowConfig config;
  config.label = "detect";
  config.page = "detect.html";
  config.opens_links = false;  // this window has no opener
  config.title = "Zemly";
  config.width = 360;
  config.height = 116;
  config.visible = false;
  config.focus = false;
  config.resizable = false;
  config.closable = false;
  config.decorations = false;
  config.always_on_top = true;
  return app.create_window(config);
}

}  // namespace detect_card
