#include "capture/panel/rules.h"

#include <optional>

#include "capture/panel/placement.h"

namespace panel::rules {

using host::kMainWindow;
using host::kPanelWindow;
using window_system::Error;
using window_system::Monitor;
using window_system::Status;

namespace {

// The monitor under the mouse pointer, else the panel's own, else the primary one; failed queries
// count as not found.
std::optional<Monitor> monitor_for_panel(window_system::WindowSystem& windows) {
  if (const auto cursor = windows.cursor_position(); cursor.ok()) {
    if (const auto all = windows.monitors(); all.ok()) {
      if (auto found = placement::monitor_containing(all.value(), cursor.value())) return found;
    }
  }
  if (const auto current = windows.current_monitor(kPanelWindow); current.ok() && current.value()) {
    return current.value();
  }
  if (const auto primary = windows.primary_monitor(); primary.ok() && primary.value()) {
    return primary.value();
  }
  return std::nullopt;
}

void save_width(Host& host) {
  auto& windows = host.windows();
  if (!windows.exists(kPanelWindow)) return;
  const auto inner = windows.inner_size(kPanelWindow);
  if (!inner.ok()) return;
  const auto scale = windows.scale_factor(kPanelWindow);
  if (!scale.ok()) return;
  if (const auto width = placement::width_to_save(inner.value(), scale.value())) host.save_width(*width);
}

}  // namespace

Status pin(Host& host, const Monitor& monitor) {
  const double width = placement::width_from_setting(host.stored_width());
  return placement::pin(host.windows(), kPanelWindow, monitor, width);
}

void show_main(Host& host) {
  auto& windows = host.windows();
  if (!windows.exists(kMainWindow)) return;
  if (const auto visible = windows.is_visible(kMainWindow); visible.ok() && !visible.value()) {
    windows.show(kMainWindow);
  }
  windows.focus(kMainWindow);
}

void quit_or_ask(Host& host) {
  if (!host.any_busy() && !host.any_unsaved()) {
    // The page may have writes it has not reported yet (a note typed a moment ago): it is asked to
    // write what it has and quit, and reports them meanwhile. A page that does not answer (hung, or
    // gone) is not waited for beyond the limit; the exit ends the loop and takes every window with it.
    host.emit_to_all("menu:quit");
    host.exit_unless_held(kPageQuitLimit);
    return;
  }
  show_main(host);
  host.emit_to_all("menu:quit");
}

void show_main_quietly(Host& host) {
  if (host.windows().exists(kMainWindow)) host.windows().raise_quietly(kMainWindow);
}

bool main_on_active_space(Host& host) {
  return host.windows().exists(kMainWindow) && host.windows().on_active_workspace(kMainWindow);
}

bool panel_on_screen(Host& host) {
  const auto visible = host.windows().is_visible(kPanelWindow);
  return visible.ok() && visible.value();
}

bool on_window_event(Host& host, std::string_view label, WindowEvent event) {
  auto& windows = host.windows();
  if (label == kMainWindow) {
    if (event == WindowEvent::CloseRequested) {
      // A running meeting goes on with its window hidden. Otherwise the close is a quit: it exits,
      // or asks first while writes wait for the disk; the close itself is never needed.
      if (host.any_busy()) {
        windows.hide(kMainWindow);
        host.emit_to(kMainWindow, "main:hidden");
      } else {
        quit_or_ask(host);
      }
      return true;
    }
    if (event == WindowEvent::Destroyed && windows.exists(kPanelWindow)) windows.destroy(kPanelWindow);
    if (event == WindowEvent::PageEnded) {
      // The page that ran the meeting is gone, and with it what it had reported busy or unsaved:
      // nothing is left for a quit to wait on. The page loads again with no meeting, so the panel
      // goes and the main window comes forward to say what was kept.
      host.forget_page();
      if (windows.exists(kPanelWindow)) windows.hide(kPanelWindow);
      show_main(host);
    }
    return false;
  }
  if (label == kPanelWindow) {
    if (event == WindowEvent::CloseRequested) return true;
    if (event == WindowEvent::Moved || event == WindowEvent::ScaleChanged) {
      if (const auto monitor = windows.current_monitor(kPanelWindow); monitor.ok() && monitor.value()) {
        pin(host, *monitor.value());
      }
    }
  }
  return false;
}

void move_display(Host& host) {
  auto& windows = host.windows();
  if (!windows.exists(kPanelWindow)) return;
  const auto all = windows.monitors();
  if (!all.ok() || all.value().size() < 2) return;
  const auto current = windows.current_monitor(kPanelWindow);
  const auto index = placement::next_monitor_index(all.value(), current.ok() ? current.value() : std::nullopt);
  pin(host, all.value()[index]);
}

Answer panel_show(Host& host) {
  auto& windows = host.windows();
  if (!windows.exists(kPanelWindow)) return common::err(Error{"panel window missing"});
  const auto monitor = monitor_for_panel(windows);
  if (!monitor) return common::err(Error{"no monitor"});
  if (auto pinned = pin(host, *monitor); !pinned.ok()) return common::err(pinned.error());
  if (auto shown = windows.show(kPanelWindow); !shown.ok()) return common::err(shown.error());
  return nlohmann::json(nullptr);
}

Answer panel_hide(Host& host) {
  host.bump_aside_generation();
  save_width(host);
  auto& windows = host.windows();
  if (!windows.exists(kPanelWindow)) return common::err(Error{"PanelNotFound"});
  if (auto hidden = windows.hide(kPanelWindow); !hidden.ok()) return common::err(hidden.error());
  if (windows.exists(kMainWindow)) {
    windows.show(kMainWindow);
    windows.focus(kMainWindow);
  }
  return nlohmann::json(nullptr);
}

Answer main_present(Host& host) {
  auto& windows = host.windows();
  if (!windows.exists(kMainWindow)) return common::err(Error{"main window missing"});
  const auto visible = windows.is_visible(kMainWindow);
  if (!visible.ok()) return common::err(visible.error());
  show_main(host);
  return nlohmann::json(visible.value());
}

Answer main_restore(Host& host, bool was_visible) {
  if (was_visible) return nlohmann::json(nullptr);
  auto& windows = host.windows();
  if (!windows.exists(kPanelWindow)) return common::err(Error{"panel window missing"});
  const auto visible = windows.is_visible(kPanelWindow);
  if (!visible.ok()) return common::err(visible.error());
  if (visible.value()) {
    if (auto hidden = windows.hide_application(); !hidden.ok()) return common::err(hidden.error());
  }
  return nlohmann::json(nullptr);
}

}  // namespace panel::rules
