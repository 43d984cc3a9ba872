#pragma once

#include <memory>
#include <optional>

#include <gdk/gdk.h>

#include "capture/hotkey/state.h"

// The hot-key on X11: a passive grab of the key on the root window, for every combination of the
// NumLock and CapsLock states, with presses picked out of GDK's event stream by a filter.
namespace hotkey::x11 {

class X11Registrar : public state::Registrar {
 public:
  // The registrar for this display; nothing when it is not an X11 display (no global keys then).
  static std::optional<X11Registrar> for_display(GdkDisplay* display);

  // All grabs or none: when another client holds any variant of the key, the grabs made so far are
  // undone and the answer is nothing.
  std::unique_ptr<state::Held> register_key(const state::KeySpec& key, state::Press press) override;

 private:
  explicit X11Registrar(GdkDisplay* display) : display_(display) {}
  GdkDisplay* display_;
};

}  // namespace hotkey::x11
