#include "capture/detect_card/detect_card.h"

#include "capture/detect_card/placement.h"
#include "capture/panel/gtk_window_system.h"

#include "webshell/gtk.h"

#include <cstdlib>

namespace detect_card {
namespace {

constexpr std::string_view kLabel = "detect";

// The card window is the only one the placement looks up.
class CardDirectory final : public panel::gtk_window_system::Directory {
 public:
  explicit CardDirectory(webshell::App app) : app_(app) {}
  GtkWindow* find(std::string_view label) override { return label == kLabel ? webshell::gtk::window(app_, kLabel) : nullptr; }
  std::vector<GtkWindow*> all() override {
    GtkWindow* card = find(kLabel);
    return card ? std::vector<GtkWindow*>{card} : std::vector<GtkWindow*>{};
  }
  void destroy(std::string_view label) override { app_.destroy_window(label); }

 private:
  webshell::App app_;
};

}  // namespace

void style_as_card(GtkWindow* window) {
  panel::gtk_window_system::style_as_panel(window);
  // Clicks on the card's buttons must not take the keyboard from the application in front.
  gtk_window_set_accept_focus(window, FALSE);
}

common::Result<void> create(const webshell::App& app) {
#if ZEMLY_TEST_BUILD
  // Lets the start-up test see that a card window which cannot be built leaves the application running.
  if (std::getenv("ZEMLY_TEST_FAIL_CARD_WINDOW")) return common::err("the test asked the card window to fail");
#endif
  webshell::WindowConfig config;
  config.label = std::string(kLabel);
  config.page = "detect.html";
  config.opens_links = false;  // this window has no opener
  config.title = "Zemly";
  config.width = static_cast<int>(placement::kWidthPoints);
  config.height = static_cast<int>(placement::kHeightPoints);
  config.visible = false;
  config.focus = false;
  config.resizable = false;
  config.closable = false;
  config.decorations = false;
  config.always_on_top = true;
  ZEMLY_TRY(app.create_window(config));
  GtkWindow* window = webshell::gtk::window(app, kLabel);
  if (!window) return common::err("the card window was not made");
  style_as_card(window);
  return {};
}

common::Result<void> show(const webshell::App& app) {
  CardDirectory directory(app);
  if (!directory.find(kLabel)) return common::err("detect card window missing");
  panel::gtk_window_system::GtkWindowSystem windows(directory);
  if (auto shown = placement::place_and_show(windows, kLabel); !shown) return common::err(shown.error().text);
  return {};
}

void hide(const webshell::App& app) {
  if (GtkWindow* window = webshell::gtk::window(app, kLabel)) gtk_widget_hide(GTK_WIDGET(window));
}

}  // namespace detect_card
