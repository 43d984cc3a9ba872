#include "capture/detect_card/detect_card.h"

#include "capture/detect_card/placement.h"
#include "capture/panel/gtk_window_system.h"

#include "webshell/gtk.h"

#include <cstdlib>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace detect_card {
namespace {

constexpr std::string_view kLabel = "detect";
// The card window's data: the window that had the focus when the card appeared.
constexpr const char* kFocusBefore = "zemly-focus-before";

// The window that has the focus, as the window manager says (_NET_ACTIVE_WINDOW); 0 for none, or
// off X11.
Window active_window(GdkDisplay* display) {
  if (!GDK_IS_X11_DISPLAY(display)) return 0;
  Display* x = gdk_x11_display_get_xdisplay(display);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  Window active = 0;
  if (XGetWindowProperty(x, DefaultRootWindow(x), gdk_x11_get_xatom_by_name_for_display(display, "_NET_ACTIVE_WINDOW"),
                         0, 1, False, XA_WINDOW, &type, &format, &count, &after, &data) == Success && data) {
    if (type == XA_WINDOW && format == 32 && count == 1) active = *reinterpret_cast<Window*>(data);
    XFree(data);
  }
  return active;
}

Window xid_of(GtkWindow* window) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  return gdk && GDK_IS_X11_WINDOW(gdk) ? gdk_x11_window_get_xid(gdk) : 0;
}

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

void note_focus(GtkWindow* card) {
  const Window active = active_window(gtk_widget_get_display(GTK_WIDGET(card)));
  // The card itself is never where the focus goes back to.
  if (active == xid_of(card)) return;
  g_object_set_data(G_OBJECT(card), kFocusBefore, GSIZE_TO_POINTER(active));
}

void hide_window(GtkWindow* card) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(card));
  const Window before = GPOINTER_TO_SIZE(g_object_steal_data(G_OBJECT(card), kFocusBefore));
  const Window active = active_window(display);
  const bool give_back = before != 0 && (active == 0 || active == xid_of(card));
  // The time of the request: a window manager refuses the focus to a request older than the last input.
  const guint32 now = give_back ? gdk_x11_get_server_time(gtk_widget_get_window(GTK_WIDGET(card))) : 0;
  gtk_widget_hide(GTK_WIDGET(card));
  if (!give_back) return;
  // Null when the window is gone meanwhile.
  if (GdkWindow* previous = gdk_x11_window_foreign_new_for_display(display, before)) {
    gdk_window_focus(previous, now);
    g_object_unref(previous);
  }
}

common::Result<void> show(const webshell::App& app) {
  CardDirectory directory(app);
  GtkWindow* card = directory.find(kLabel);
  if (!card) return common::err("detect card window missing");
  // A card that replaces a card on screen keeps the first one's note.
  if (!gtk_widget_get_visible(GTK_WIDGET(card))) note_focus(card);
  panel::gtk_window_system::GtkWindowSystem windows(directory);
  if (auto shown = placement::place_and_show(windows, kLabel); !shown) return common::err(shown.error().text);
  return {};
}

void hide(const webshell::App& app) {
  if (GtkWindow* window = webshell::gtk::window(app, kLabel)) hide_window(window);
}

}  // namespace detect_card
