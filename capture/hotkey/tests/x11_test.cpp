#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

// Xlib's macros (None, Bool, Status) must come after GoogleTest's headers.
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include "capture/hotkey/x11.h"

namespace hotkey::x11 {
namespace {

using state::kScreenshotKey;

// Runs the GTK loop for a while so the key events sent by xdotool reach the filter.
void pump(std::chrono::milliseconds span) {
  const auto end = std::chrono::steady_clock::now() + span;
  while (std::chrono::steady_clock::now() < end) {
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
    g_usleep(5000);
  }
}

void xdotool(const std::string& keys) {
  ASSERT_EQ(std::system(("xdotool key " + keys).c_str()), 0) << keys;
}

// Presses the keys and answers how many presses reached the callback.
int presses_after(const std::string& keys, int& counter) {
  counter = 0;
  xdotool(keys);
  pump(std::chrono::milliseconds(300));
  return counter;
}

class X11HotkeyTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs an X display: scripts/testenv run --x11 -- ...";
    gtk_init(nullptr, nullptr);
  }

  GdkDisplay* display() { return gdk_display_get_default(); }
  X11Registrar registrar() { return *X11Registrar::for_display(display()); }
  int counter = 0;
};

TEST_F(X11HotkeyTest, OnePressOneCallAlsoWithNumLock) {
  auto held = registrar().register_key(kScreenshotKey, [this] { ++counter; });
  ASSERT_TRUE(held);
  EXPECT_EQ(presses_after("shift+super+2", counter), 1);

  xdotool("Num_Lock");
  EXPECT_EQ(presses_after("shift+super+2", counter), 1);
  xdotool("Num_Lock");

  for (const char* other : {"super+2", "shift+2", "2", "ctrl+shift+super+2", "shift+super+3"}) {
    EXPECT_EQ(presses_after(other, counter), 0) << other;
  }

  held.reset();
  EXPECT_EQ(presses_after("shift+super+2", counter), 0);
}

TEST_F(X11HotkeyTest, HoldingTheKeysDownIsOnePress) {
  auto held = registrar().register_key(kScreenshotKey, [this] { ++counter; });
  ASSERT_TRUE(held);
  ASSERT_EQ(std::system("xdotool keydown shift+super+2 sleep 1.5 keyup 2 keyup super keyup shift"), 0);
  pump(std::chrono::milliseconds(300));
  EXPECT_EQ(counter, 1);
}

TEST_F(X11HotkeyTest, RegisteringTwiceThroughTheStateStillGivesOneEventPerPress) {
  state::HotkeyState hotkeys;
  auto r = registrar();
  EXPECT_EQ(hotkeys.register_key(&r, kScreenshotKey, [this] { ++counter; }).to_json()["state"], "registered");
  EXPECT_EQ(hotkeys.register_key(&r, kScreenshotKey, [this] { ++counter; }).to_json()["state"], "registered");
  EXPECT_EQ(presses_after("shift+super+2", counter), 1);
  EXPECT_TRUE(hotkeys.unregister());
  EXPECT_EQ(presses_after("shift+super+2", counter), 0);
}

// Another X client holding the key, or just one of its lock variants, makes the registration refused,
// and what was grabbed before the refusal is given back.
TEST_F(X11HotkeyTest, KeyHeldByAnotherClientIsRefusedWithoutLeftovers) {
  GdkDisplay* other = gdk_display_open(nullptr);
  ASSERT_NE(other, nullptr);
  Display* x = gdk_x11_display_get_xdisplay(other);
  const Window root = DefaultRootWindow(x);
  const KeyCode two = XKeysymToKeycode(x, XK_2);
  const unsigned base = ShiftMask | Mod4Mask;
  // Whether the other client may grab this variant (it may not while someone else holds it).
  auto grab = [&](unsigned variant) {
    gdk_x11_display_error_trap_push(other);
    XGrabKey(x, two, base | variant, root, False, GrabModeAsync, GrabModeAsync);
    return gdk_x11_display_error_trap_pop(other) == 0;
  };
  auto ungrab_all = [&] {
    XUngrabKey(x, two, AnyModifier, root);
    XSync(x, False);
  };

  // Holding the plain variant refuses at once; holding the CapsLock one refuses after the plain one
  // was grabbed, which must be undone.
  for (unsigned held_variant : {0u, unsigned(LockMask)}) {
    ASSERT_TRUE(grab(held_variant));
    EXPECT_FALSE(registrar().register_key(kScreenshotKey, [this] { ++counter; })) << held_variant;
    ungrab_all();
    for (unsigned variant : {0u, unsigned(LockMask), unsigned(Mod2Mask), unsigned(LockMask | Mod2Mask)}) {
      EXPECT_TRUE(grab(variant)) << "left behind: variant " << variant << " after holding " << held_variant;
    }
    ungrab_all();
  }
  gdk_display_close(other);
  EXPECT_TRUE(registrar().register_key(kScreenshotKey, [] {}));
}

}  // namespace
}  // namespace hotkey::x11
