/*
 * Answers window calls from plain fields that reads and changes share, so a size set by one call
 * is what the next read returns. A test fills the windows, monitors and cursor directly, runs the
 * code under test, then checks the recorded calls or the fields. Operations that answer a result
 * for a label go through `read` or `change`, which test for a forced failure first, then look up
 * the label, and only then touch the window. Changes take effect at once, so no waiting is needed
 * between calls.
 */
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "capture/panel/placement.h"
#include "capture/panel/window_system.h"

namespace panel::testing {

using namespace panel::window_system;

struct FakeWindow {
  bool visible = false;
  bool focused = false;
  // False keeps the window up through hide_application; a direct hide ignores this flag.
  bool can_hide = true;
  bool on_active_workspace = true;
  Size inner{320, 600};
  std::uint32_t chrome = 28;  // frame height above and below the inner area
  Point position{0, 0};
  // Only reported by scale_factor; sizes and positions are not converted with it.
  double scale = 1.0;
  // Stored for tests to inspect; set_size does not clamp to them.
  SizeLimits limits{};
};

// An in-memory window system: windows by label, monitors in the system's order, a cursor. Every call
// that changes something is recorded as one line ("set_size panel 320x847"), so tests can check the
// exact calls and their order; reads are not recorded. An operation named in `failing` ("inner_size
// panel", "monitors") fails with the text "<operation> failed".
class FakeWindowSystem : public WindowSystem {
 public:
  std::map<std::string, FakeWindow, std::less<>> windows;
  std::vector<Monitor> monitor_list;
  // An index into monitor_list. Left empty, primary_monitor succeeds and answers that there is
  // none, which differs from a failure.
  std::optional<std::size_t> primary;
  std::optional<CursorPosition> cursor;
  std::set<std::string, std::less<>> failing;
  std::vector<std::string> calls;

  // The label must be present, because the lookup result is dereferenced unchecked;
  // on_active_workspace tests exists first for that reason.
  FakeWindow& window(std::string_view label) { return windows.find(label)->second; }

  bool exists(std::string_view label) override { return windows.contains(label); }

  Result<bool> is_visible(std::string_view label) override {
    return read<bool>("is_visible", label, [](FakeWindow& w) { return w.visible; });
  }
  Result<Size> inner_size(std::string_view label) override {
    return read<Size>("inner_size", label, [](FakeWindow& w) { return w.inner; });
  }
  Result<Size> outer_size(std::string_view label) override {
    // The frame adds height only: an inner 320x600 with chrome 28 has an outer size of 320x628.
    return read<Size>("outer_size", label, [](FakeWindow& w) { return Size{w.inner.width, w.inner.height + w.chrome}; });
  }
  Result<Point> outer_position(std::string_view label) override {
    return read<Point>("outer_position", label, [](FakeWindow& w) { return w.position; });
  }
  Result<double> scale_factor(std::string_view label) override {
    return read<double>("scale_factor", label, [](FakeWindow& w) { return w.scale; });
  }
  Result<std::optional<Monitor>> current_monitor(std::string_view label) override {
    // The window's top left corner decides the monitor, however much of the window lies on another
    // one.
    return read<std::optional<Monitor>>("current_monitor", label, [this](FakeWindow& w) {
      return placement::monitor_containing(monitor_list, {double(w.position.x), double(w.position.y)});
    });
  }
  Result<std::optional<Monitor>> primary_monitor() override {
    if (failing.contains("primary_monitor")) return common::err(Error{"primary_monitor failed"});
    if (!primary) return std::optional<Monitor>{};
    return std::optional<Monitor>{monitor_list.at(*primary)};
  }
  Result<std::vector<Monitor>> monitors() override {
    if (failing.contains("monitors")) return common::err(Error{"monitors failed"});
    return monitor_list;
  }
  Result<CursorPosition> cursor_position() override {
    // An unset cursor gives the same error as a forced failure.
    if (failing.contains("cursor_position") || !cursor) return common::err(Error{"cursor_position failed"});
    return *cursor;
  }

  Status show(std::string_view label) override {
    return change("show", label, "", [](FakeWindow& w) { w.visible = true; });
  }
  Status hide(std::string_view label) override {
    // Hiding also drops the focus, and no other window receives it.
    return change("hide", label, "", [](FakeWindow& w) { w.visible = false; w.focused = false; });
  }
  Status focus(std::string_view label) override {
    return change("focus", label, "", [this](FakeWindow& w) {
      // Clearing every window first leaves at most one focused. Visibility is not touched.
      for (auto& [_, other] : windows) other.focused = false;
      w.focused = true;
    });
  }
  Status destroy(std::string_view label) override {
    // Only the call is recorded: the window stays in the map, so exists still answers true
    // afterwards.
    return change("destroy", label, "", [](FakeWindow&) {});
  }
  Status set_size_limits(std::string_view label, SizeLimits l) override {
    // Written as min..max width, then min..max height, for example 240..640x847..847.
    const std::string args = std::to_string(l.min_width) + ".." + std::to_string(l.max_width) + "x" +
                             std::to_string(l.min_height) + ".." + std::to_string(l.max_height);
    return change("set_size_limits", label, args, [l](FakeWindow& w) { w.limits = l; });
  }
  Status set_size(std::string_view label, Size s) override {
    const std::string args = std::to_string(s.width) + "x" + std::to_string(s.height);
    return change("set_size", label, args, [s](FakeWindow& w) { w.inner = s; });
  }
  Status set_position(std::string_view label, Point p) override {
    const std::string args = std::to_string(p.x) + "," + std::to_string(p.y);
    return change("set_position", label, args, [p](FakeWindow& w) { w.position = p; });
  }
  Status raise_quietly(std::string_view label) override {
    // Shows the window and leaves every focus flag as it was, unlike focus.
    return change("raise_quietly", label, "", [](FakeWindow& w) { w.visible = true; });
  }
  bool on_active_workspace(std::string_view label) override {
    // An unknown label answers false, and `failing` has no effect here.
    return exists(label) && window(label).on_active_workspace;
  }
  Status hide_application() override {
    // There is no label to look up, so this repeats the steps of `change` by hand: the failure
    // check, the record, then the effect. Focus flags stay as they were.
    if (failing.contains("hide_application")) return common::err(Error{"hide_application failed"});
    calls.push_back("hide_application");
    for (auto& [_, w] : windows) {
      if (w.can_hide) w.visible = false;
    }
    return done();
  }

 private:
  // T is named by the caller because it cannot be deduced from the arguments. The forced failure
  // comes before the lookup, so its text wins even when the window does not exist.
  template <class T, class F>
  Result<T> read(std::string_view op, std::string_view label, F get) {
    const std::string name = std::string(op) + " " + std::string(label);
    if (failing.contains(name)) return common::err(Error{name + " failed"});
    auto it = windows.find(label);
    if (it == windows.end()) return common::err(Error{"no window " + std::string(label)});
    return get(it->second);
  }

  // A call that fails, whether forced or for an unknown label, returns before the record and the
  // effect, so `calls` holds successful changes only.
  template <class F>
  Status change(std::string_view op, std::string_view label, const std::string& args, F apply) {
    std::string name = std::string(op) + " " + std::string(label);
    if (failing.contains(name)) return common::err(Error{name + " failed"});
    auto it = windows.find(label);
    if (it == windows.end()) return common::err(Error{"no window " + std::string(label)});
    // Without arguments no trailing space is added: "hide panel", but "set_size panel 320x847".
    calls.push_back(args.empty() ? name : name + " " + args);
    apply(it->second);
    return done();
  }
};

}  // namespace panel::testing
