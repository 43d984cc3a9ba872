#include "capture/hotkey/x11.h"

#include <utility>
#include <vector>

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

namespace hotkey::x11 {

namespace {

// The modifier bit that the Num_Lock key sets on this display (Mod2 on most keymaps); 0 when the
// keymap has none.
unsigned num_lock_mask(Display* display) {
  const KeyCode num_lock = XKeysymToKeycode(display, XK_Num_Lock);
  XModifierKeymap* map = XGetModifierMapping(display);
  if (map == nullptr) return 0;
  unsigned mask = 0;
  for (int modifier = 0; modifier < 8 && num_lock != 0; ++modifier) {
    for (int k = 0; k < map->max_keypermod; ++k) {
      if (map->modifiermap[modifier * map->max_keypermod + k] == num_lock) mask = 1u << modifier;
    }
  }
  XFreeModifiermap(map);
  return mask;
}

// One passive grab per lock-state variant of the key, and the filter that turns its presses into
// calls of the press callback. Destroying it removes the filter and every grab.
class Grab : public state::Held {
 public:
  Grab(GdkDisplay* display, KeyCode keycode, unsigned modifiers, unsigned lock_masks, state::Press press)
      : display_(GDK_DISPLAY(g_object_ref(display))),
        xdisplay_(gdk_x11_display_get_xdisplay(display)),
        root_(DefaultRootWindow(xdisplay_)),
        keycode_(keycode),
        modifiers_(modifiers),
        lock_masks_(lock_masks),
        press_(std::move(press)) {}

  ~Grab() override {
    if (filtering_) gdk_window_remove_filter(nullptr, &Grab::filter, this);
    gdk_x11_display_error_trap_push(display_);
    for (unsigned variant : grabbed_) XUngrabKey(xdisplay_, keycode_, modifiers_ | variant, root_);
    // Wait for the server, not just flush: a refused registration must leave nothing held by the
    // time the caller hears "refused", or another client grabbing the key next can still be refused.
    XSync(xdisplay_, False);
    gdk_x11_display_error_trap_pop_ignored(display_);
    g_object_unref(display_);
  }

  Grab(const Grab&) = delete;
  Grab& operator=(const Grab&) = delete;

  // Grabs every variant; false as soon as one is refused (the destructor undoes the others).
  bool grab_all() {
    for (unsigned variant : variants()) {
      gdk_x11_display_error_trap_push(display_);
      XGrabKey(xdisplay_, keycode_, modifiers_ | variant, root_, False, GrabModeAsync, GrabModeAsync);
      // The pop waits for the server's answer, so a grab held by another client shows up here.
      if (gdk_x11_display_error_trap_pop(display_) != 0) return false;
      grabbed_.push_back(variant);
    }
    gdk_window_add_filter(nullptr, &Grab::filter, this);
    filtering_ = true;
    return true;
  }

 private:
  // Every subset of the lock masks, the empty one first.
  std::vector<unsigned> variants() const {
    std::vector<unsigned> all{0};
    for (unsigned bit = 1; bit != 0 && bit <= lock_masks_; bit <<= 1) {
      if ((lock_masks_ & bit) == 0) continue;
      const std::size_t n = all.size();
      for (std::size_t i = 0; i < n; ++i) all.push_back(all[i] | bit);
    }
    return all;
  }

  static GdkFilterReturn filter(GdkXEvent* native, GdkEvent*, gpointer data) {
    auto* self = static_cast<Grab*>(data);
    const auto* event = static_cast<XEvent*>(native);
    if (event->type != KeyPress && event->type != KeyRelease) return GDK_FILTER_CONTINUE;
    const XKeyEvent& key = event->xkey;
    const unsigned held_modifiers = key.state & (ShiftMask | ControlMask | Mod1Mask | Mod2Mask | Mod3Mask |
                                                 Mod4Mask | Mod5Mask | LockMask) & ~self->lock_masks_;
    if (key.window != self->root_ || key.keycode != self->keycode_) return GDK_FILTER_CONTINUE;
    // The release ends the press whatever modifiers are still held (they may be let go first).
    if (event->type == KeyRelease) {
      self->down_ = false;
      return GDK_FILTER_REMOVE;
    }
    if (held_modifiers != self->modifiers_) return GDK_FILTER_CONTINUE;
    // A key held down repeats as further presses (GDK asks the server for repeats without releases);
    // only the first one counts until the key is released.
    if (!self->down_) self->press_();
    self->down_ = true;
    return GDK_FILTER_REMOVE;
  }

  GdkDisplay* display_;
  Display* xdisplay_;
  Window root_;
  KeyCode keycode_;
  unsigned modifiers_;
  unsigned lock_masks_;
  state::Press press_;
  std::vector<unsigned> grabbed_;
  bool filtering_ = false;
  bool down_ = false;
};

}  // namespace

std::optional<X11Registrar> X11Registrar::for_display(GdkDisplay* display) {
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return std::nullopt;
  return X11Registrar(display);
}

std::unique_ptr<state::Held> X11Registrar::register_key(const state::KeySpec& key, state::Press press) {
  Display* xdisplay = gdk_x11_display_get_xdisplay(display_);
  const KeyCode keycode = XKeysymToKeycode(xdisplay, key.keysym);
  if (keycode == 0) return nullptr;
  const unsigned locks = LockMask | num_lock_mask(xdisplay);
  auto grab = std::make_unique<Grab>(display_, keycode, key.modifiers, locks, std::move(press));
  if (!grab->grab_all()) return nullptr;
  return grab;
}

}  // namespace hotkey::x11
