// The card window's hints and placement on a real X server with a window manager (openbox).
#include "capture/detect_card/detect_card.h"
#include "capture/detect_card/placement.h"
#include "capture/panel/gtk_window_system.h"
#include "capture/panel/tests/gtk_settle.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>

#include <gdk/gdkx.h>
#undef Status

namespace detect_card {
namespace {

using namespace std::chrono_literals;

using panel::testing::settle;

// What xprop says of a window (or of the root window with id 0).
std::string xprop(unsigned long id, const std::string& properties) {
  const std::string command = (id ? "xprop -id " + std::to_string(id) : std::string("xprop -root")) + " " + properties;
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    pclose(pipe);
  }
  return out;
}

unsigned long xid(GtkWindow* window) { return gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(window))); }

class Windows final : public panel::gtk_window_system::Directory {
 public:
  std::map<std::string, GtkWindow*, std::less<>> by_label;
  GtkWindow* find(std::string_view label) override {
    const auto found = by_label.find(label);
    return found == by_label.end() ? nullptr : found->second;
  }
  std::vector<GtkWindow*> all() override { return {}; }
  void destroy(std::string_view) override {}
};

TEST(CardWindow, ShownAtTheTopRightAboveEverywhereOutOfTheTaskbarAndWithoutTheFocus) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs an X display: scripts/testenv run --x11 -- ...";
  gtk_init(nullptr, nullptr);
  Windows directory;
  GtkWindow* main = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_default_size(main, 400, 300);
  gtk_widget_show(GTK_WIDGET(main));
  gtk_window_present(main);
  ASSERT_TRUE(settle([&] { return xprop(0, "_NET_ACTIVE_WINDOW").find(std::to_string(xid(main))) != std::string::npos ||
                                  gtk_window_is_active(main); }));

  GtkWindow* card = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_default_size(card, 360, 116);
  gtk_window_set_decorated(card, FALSE);
  style_as_card(card);
  directory.by_label["detect"] = card;
  panel::gtk_window_system::GtkWindowSystem windows(directory);
  ASSERT_TRUE(placement::place_and_show(windows, "detect").ok());

  const auto at_corner = [&] {
    const auto position = windows.outer_position("detect");
    return gtk_widget_get_mapped(GTK_WIDGET(card)) && position && position->x == 1920 - 360 - 12 && position->y == 12;
  };
  ASSERT_TRUE(settle(at_corner)) << "card at " << windows.outer_position("detect")->x << ","
                                 << windows.outer_position("detect")->y;
  const std::string hints = xprop(xid(card), "_NET_WM_STATE _NET_WM_DESKTOP _NET_WM_WINDOW_TYPE WM_HINTS");
  for (const char* expected : {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER",
                               "_NET_WM_DESKTOP(CARDINAL) = 4294967295", "_NET_WM_WINDOW_TYPE_UTILITY",
                               "Client accepts input or input focus: False"}) {
    EXPECT_NE(hints.find(expected), std::string::npos) << expected << " in\n" << hints;
  }
  // Give the window manager a moment to hand out the focus, were it going to.
  settle([] { return false; }, 500ms);
  EXPECT_TRUE(gtk_window_is_active(main)) << "showing the card took the focus";
  EXPECT_FALSE(gtk_window_is_active(card));

  gtk_widget_destroy(GTK_WIDGET(card));
  gtk_widget_destroy(GTK_WIDGET(main));
}

// The card never takes the focus, but while it is up the focus may end on no window at all: Ctrl+Q
// and every other key then do nothing until the user clicks a window. Hiding the card gives the
// focus back to the window that had it when the card appeared; a window the user moved to meanwhile
// keeps it.
TEST(CardWindow, HidingTheCardGivesTheFocusBackToWhereItWas) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs an X display: scripts/testenv run --x11 -- ...";
  gtk_init(nullptr, nullptr);
  const auto active = [] { return xprop(0, "_NET_ACTIVE_WINDOW"); };
  const auto has_focus = [&](GtkWindow* window) {
    char id[32];
    std::snprintf(id, sizeof id, "0x%lx\n", xid(window));
    return active().ends_with(id);
  };
  const auto new_window = [](int width, int height) {
    GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_default_size(window, width, height);
    return window;
  };
  // A request for the focus carries the time of the user's input, as a click would.
  const auto present = [&](GtkWindow* window) {
    gtk_widget_show(GTK_WIDGET(window));
    gtk_window_present_with_time(window, gdk_x11_get_server_time(gtk_widget_get_window(GTK_WIDGET(window))));
    return settle([&] { return has_focus(window); });
  };
  struct Case {
    const char* name;
    bool user_moves_on;  // the user goes to another window while the card is up
  } cases[] = {{"the focus went to no window", false}, {"the user moved to another window", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GtkWindow* main = new_window(400, 300);
    GtkWindow* other = new_window(300, 200);
    GtkWindow* card = new_window(360, 116);
    gtk_window_set_decorated(card, FALSE);
    style_as_card(card);
    ASSERT_TRUE(present(main)) << active();

    Windows directory;
    directory.by_label["detect"] = card;
    panel::gtk_window_system::GtkWindowSystem windows(directory);
    note_focus(card);
    ASSERT_TRUE(placement::place_and_show(windows, "detect").ok());
    ASSERT_TRUE(settle([&] { return gtk_widget_get_mapped(GTK_WIDGET(card)); }));
    if (c.user_moves_on) {
      ASSERT_TRUE(present(other)) << active();
    } else {
      // A click on the empty desktop: the window manager then focuses no window at all.
      ASSERT_EQ(std::system("xdotool mousemove 5 1075 click 1"), 0);
      ASSERT_TRUE(settle([&] { return active().ends_with("0x0\n"); })) << active();
    }

    hide_window(card);
    GtkWindow* expected = c.user_moves_on ? other : main;
    EXPECT_TRUE(settle([&] { return !gtk_widget_get_mapped(GTK_WIDGET(card)) && has_focus(expected); }))
        << "the focus is on " << active();

    for (GtkWindow* window : {card, other, main}) gtk_widget_destroy(GTK_WIDGET(window));
    settle([] { return false; }, 100ms);
  }
}

}  // namespace
}  // namespace detect_card
