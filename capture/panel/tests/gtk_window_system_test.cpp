#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

// Xlib's macros (None, Bool, Status) must come after GoogleTest's headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#undef Status

#include "capture/panel/gtk_window_system.h"
#include "capture/panel/rules.h"
#include "capture/panel/tests/gtk_settle.h"

// The window rules on real GTK windows under an X server with a window manager (openbox).
namespace panel::gtk_window_system {
namespace {

using namespace std::chrono_literals;

using panel::testing::settle;

Display* xdisplay() { return gdk_x11_display_get_xdisplay(gdk_display_get_default()); }

Window xid(GtkWindow* window) { return gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(window))); }

// The atoms of a window property (an atom list such as _NET_WM_STATE), by name.
std::set<std::string> atom_names(Window window, const char* property) {
  Atom type;
  int format;
  unsigned long count;
  unsigned long after;
  unsigned char* data = nullptr;
  std::set<std::string> names;
  if (XGetWindowProperty(xdisplay(), window, XInternAtom(xdisplay(), property, False), 0, 64, False, XA_ATOM, &type,
                         &format, &count, &after, &data) == Success && data != nullptr) {
    const auto* atoms = reinterpret_cast<Atom*>(data);
    for (unsigned long i = 0; i < count; ++i) {
      char* name = XGetAtomName(xdisplay(), atoms[i]);
      names.insert(name);
      XFree(name);
    }
    XFree(data);
  }
  return names;
}

// _NET_WM_DESKTOP of a window: 0xFFFFFFFF means every workspace.
unsigned long desktop_of(Window window) {
  Atom type;
  int format;
  unsigned long count;
  unsigned long after;
  unsigned char* data = nullptr;
  unsigned long desktop = 0;
  if (XGetWindowProperty(xdisplay(), window, XInternAtom(xdisplay(), "_NET_WM_DESKTOP", False), 0, 1, False,
                         XA_CARDINAL, &type, &format, &count, &after, &data) == Success && data != nullptr) {
    if (count == 1) desktop = *reinterpret_cast<unsigned long*>(data);
    XFree(data);
  }
  return desktop;
}

Window active_window() {
  Atom type;
  int format;
  unsigned long count;
  unsigned long after;
  unsigned char* data = nullptr;
  Window active = 0;
  if (XGetWindowProperty(xdisplay(), DefaultRootWindow(xdisplay()), XInternAtom(xdisplay(), "_NET_ACTIVE_WINDOW", False),
                         0, 1, False, XA_WINDOW, &type, &format, &count, &after, &data) == Success && data != nullptr) {
    if (count == 1) active = *reinterpret_cast<Window*>(data);
    XFree(data);
  }
  return active;
}

// A host over real windows; what it sends is recorded.
class GtkHost : public host::Host, public Directory {
 public:
  std::map<std::string, GtkWindow*, std::less<>> labelled;
  GtkWindowSystem system{*this};
  bool busy = false;
  std::optional<nlohmann::json> width;
  int aside_generation = 0;

  GtkWindow* find(std::string_view label) override {
    const auto it = labelled.find(label);
    return it == labelled.end() ? nullptr : it->second;
  }
  std::vector<GtkWindow*> all() override {
    std::vector<GtkWindow*> windows;
    for (const auto& [_, window] : labelled) windows.push_back(window);
    return windows;
  }
  void destroy(std::string_view label) override { gtk_widget_destroy(GTK_WIDGET(find(label))); }

  window_system::WindowSystem& windows() override { return system; }
  bool any_busy() override { return busy; }
  bool any_unsaved() override { return false; }
  void forget_page() override { busy = false; }
  void emit_to(std::string_view, std::string_view) override {}
  void emit_to_all(std::string_view) override {}
  void exit(int) override {}
  void exit_unless_held(std::chrono::milliseconds) override {}
  void bump_aside_generation() override { ++aside_generation; }
  std::optional<nlohmann::json> stored_width() override { return width; }
  void save_width(double points) override { width = points; }
};

GtkWindow* new_window(const char* title, int width, int height) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), title);
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  gtk_container_add(GTK_CONTAINER(window), gtk_label_new(title));
  gtk_widget_show_all(gtk_bin_get_child(GTK_BIN(window)));
  return GTK_WINDOW(window);
}

class GtkPanelTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs an X display: scripts/testenv run --x11 -- ...";
    gtk_init(nullptr, nullptr);
  }

  void SetUp() override {
    main = new_window("main", 800, 600);
    panel = new_window("panel", 320, 600);
    style_as_panel(panel);
    host.labelled = {{"main", main}, {"panel", panel}};
    // As the shell does: a change of the panel's position is a move event for the window rules.
    g_signal_connect(panel, "configure-event", G_CALLBACK(+[](GtkWidget*, GdkEventConfigure* event, gpointer data) {
                       auto* test = static_cast<GtkPanelTest*>(data);
                       if (event->x != test->last_x || event->y != test->last_y) {
                         test->last_x = event->x;
                         test->last_y = event->y;
                         ++test->moves;
                         rules::on_window_event(test->host, "panel", rules::WindowEvent::Moved);
                       }
                       return FALSE;
                     }),
                     this);
    gtk_widget_show(GTK_WIDGET(main));
    gtk_window_present(main);
    ASSERT_TRUE(settle([&] { return active_window() == xid(main); }))
        << "the main window never got the focus: " << windows_state();
  }

  void TearDown() override {
    gtk_widget_destroy(GTK_WIDGET(panel));
    gtk_widget_destroy(GTK_WIDGET(main));
    settle([] { return false; }, 100ms);
  }

  bool visible(std::string_view label) {
    const auto v = host.system.is_visible(label);
    return v.ok() && v.value();
  }

  std::uint32_t width(std::string_view label) { return host.system.inner_size(label).value().width; }

  // The panel's frame stands at the right edge of the work area and spans its height.
  bool pinned_right(const window_system::Rect& area) {
    const auto position = host.system.outer_position("panel");
    const auto outer = host.system.outer_size("panel");
    return position.value().x + std::int32_t(outer.value().width) == area.x + std::int32_t(area.width) &&
           position.value().y == area.y && outer.value().height == area.height;
  }

  // GTK has been told of the panel's latest position: the move events the placement causes are all in.
  bool moves_delivered() {
    int x = 0, y = 0;
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(panel)), &x, &y);
    return x == last_x && y == last_y;
  }

  // The move that each placement causes finds the panel in place, which ends the chain; how many
  // moves the window manager's own placement adds on the way is its business (on a busy machine
  // its late placement can come after the panel was first seen in place, and is answered once).
  // Answers whether the moves stopped for half a second within ten; an endless chain never does.
  bool placement_at_rest() {
    for (int round = 0; round < 20; ++round) {
      const int moves_before = moves;
      settle([] { return false; }, 500ms);
      if (moves == moves_before) return true;
    }
    return false;
  }

  // Where the windows stand, for a wait on them that ran out.
  std::string windows_state() {
    const Window active = active_window();
    const std::string focused = active == xid(main)    ? "main"
                                : active == xid(panel) ? "panel"
                                : active == 0          ? "none"
                                                       : "another window";
    return "main " + std::string(visible("main") ? "shown" : "not shown") + ", panel " +
           (visible("panel") ? "shown" : "not shown") + ", the focus on " + focused;
  }

  window_system::Rect work_area() { return host.system.monitors().value().at(0).work_area; }

  GtkHost host;
  int last_x = -1;
  int last_y = -1;
  int moves = 0;
  GtkWindow* main = nullptr;
  GtkWindow* panel = nullptr;
};

TEST_F(GtkPanelTest, ShowMapsThePanelAtTheRightEdgeAboveStickyAndUnfocused) {
  ASSERT_TRUE(rules::panel_show(host).ok());
  const auto area = work_area();
  ASSERT_TRUE(
      settle([&] { return visible("panel") && width("panel") == 320 && pinned_right(area) && moves_delivered(); }))
      << "panel at x=" << host.system.outer_position("panel").value().x << " inner width " << width("panel");

  const auto state = atom_names(xid(panel), "_NET_WM_STATE");
  for (const char* expected : {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"}) {
    EXPECT_TRUE(state.contains(expected)) << expected;
  }
  EXPECT_EQ(desktop_of(xid(panel)) & 0xFFFFFFFFul, 0xFFFFFFFFul) << "not on every workspace";
  EXPECT_EQ(atom_names(xid(panel), "_NET_WM_WINDOW_TYPE"), std::set<std::string>{"_NET_WM_WINDOW_TYPE_UTILITY"});
  EXPECT_EQ(active_window(), xid(main)) << "showing the panel took the focus";

  EXPECT_TRUE(placement_at_rest()) << moves << " moves and still moving";
  EXPECT_TRUE(pinned_right(area));
}

// The panel shown again after each meeting, and pinned again by the move that follows a screenshot,
// keeps the work area's height: the window manager's frame is counted once, never once more per show.
TEST_F(GtkPanelTest, ThePanelKeepsItsHeightShowAfterShow) {
  const auto area = work_area();
  std::vector<std::uint32_t> heights;
  for (int show = 0; show < 6; ++show) {
    ASSERT_TRUE(rules::panel_show(host).ok());
    ASSERT_TRUE(settle([&] { return visible("panel") && moves_delivered(); })) << windows_state();
    ASSERT_TRUE(placement_at_rest()) << moves << " moves and still moving";
    if (show % 2 == 1) {
      // As after a screenshot: a move event while the panel is up pins it again.
      rules::on_window_event(host, "panel", rules::WindowEvent::Moved);
      ASSERT_TRUE(placement_at_rest()) << moves << " moves and still moving";
    }
    heights.push_back(host.system.inner_size("panel").value().height);
    EXPECT_TRUE(pinned_right(area)) << "show " << show << ": outer height "
                                    << host.system.outer_size("panel").value().height << " in a work area of "
                                    << area.height;
    ASSERT_TRUE(rules::panel_hide(host).ok());
    ASSERT_TRUE(settle([&] { return !visible("panel"); }));
  }
  EXPECT_EQ(std::set<std::uint32_t>(heights.begin(), heights.end()).size(), 1u)
      << "inner heights " << ::testing::PrintToString(heights);
}

TEST_F(GtkPanelTest, HideSavesTheWidthAndFocusesMain) {
  host.width = 400;
  ASSERT_TRUE(rules::panel_show(host).ok());
  const auto area = work_area();
  ASSERT_TRUE(settle([&] { return visible("panel") && width("panel") == 400 && pinned_right(area); }));
  // Every pin takes the saved width: a drag while the placement still moves the panel would be
  // undone by its next pin.
  ASSERT_TRUE(placement_at_rest()) << moves << " moves and still moving";

  gtk_window_resize(panel, 300, gtk_widget_get_allocated_height(GTK_WIDGET(panel)));
  ASSERT_TRUE(settle([&] { return width("panel") == 300; }));
  gtk_window_present(panel);
  ASSERT_TRUE(settle([&] { return active_window() == xid(panel); }))
      << "a click on the panel may focus it: " << windows_state();

  ASSERT_TRUE(rules::panel_hide(host).ok());
  EXPECT_EQ(host.width, nlohmann::json(300.0));
  EXPECT_EQ(host.aside_generation, 1);
  EXPECT_TRUE(settle([&] { return !visible("panel") && active_window() == xid(main); })) << windows_state();
}

TEST_F(GtkPanelTest, RestoreHidesTheApplicationButThePanelAndPresentBringsMainBack) {
  ASSERT_TRUE(rules::panel_show(host).ok());
  ASSERT_TRUE(settle([&] { return visible("panel"); }));

  ASSERT_TRUE(rules::main_restore(host, false).ok());
  ASSERT_TRUE(settle([&] { return !visible("main"); })) << "the main window was not iconified";
  EXPECT_TRUE(visible("panel"));

  // The user asks for the main window with a click in the panel. The window manager may refuse the
  // focus to a request that carries no time of user input, as the test's would without this.
  GdkWindow* clicked = gtk_widget_get_window(GTK_WIDGET(panel));
  gdk_x11_window_set_user_time(clicked, gdk_x11_get_server_time(clicked));
  const auto before = rules::main_present(host);
  ASSERT_TRUE(before.ok());
  EXPECT_EQ(before.value(), nlohmann::json(false));
  EXPECT_TRUE(settle([&] { return visible("main") && active_window() == xid(main); })) << windows_state();
  EXPECT_EQ(rules::main_present(host).value(), nlohmann::json(true));
}

TEST_F(GtkPanelTest, QuietRaiseDoesNotFocus) {
  ASSERT_TRUE(rules::panel_show(host).ok());
  gtk_window_present(panel);
  ASSERT_TRUE(settle([&] { return active_window() == xid(panel); })) << windows_state();
  // Hidden, as the screenshot step leaves it (openbox focuses an iconified window it restores).
  gtk_widget_hide(GTK_WIDGET(main));
  ASSERT_TRUE(settle([&] { return !visible("main"); }));

  rules::show_main_quietly(host);
  EXPECT_TRUE(settle([&] { return visible("main"); }));
  EXPECT_EQ(active_window(), xid(panel));
  EXPECT_TRUE(rules::main_on_active_space(host));
  EXPECT_TRUE(rules::panel_on_screen(host));
}

}  // namespace
}  // namespace panel::gtk_window_system
