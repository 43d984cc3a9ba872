#include "capture/screenshot/aside.h"

#include <exception>

namespace screenshot::aside {

outcome::Outcome aside_while(Aside& aside, const std::atomic<std::uint64_t>& counter, outcome::Origin origin,
                             const Pause& pause, const std::function<outcome::Outcome()>& capture) {
  const std::uint64_t token = counter.load();
  const bool panel_shown = aside.panel_visible();
  const MainWindow main = aside.main_window();

  const bool hid_panel = panel_shown && aside.hide_panel_if(token);
  // From its own button the main window only gets out of the way when it has the focus, and then it
  // is minimised, so the user sees where it went.
  Mode mode = Mode::Hide;
  if (origin == outcome::Origin::Main) mode = main.focused ? Mode::Minimize : Mode::Keep;
  const bool hid_main = main.visible && !main.minimized && main.on_active_space && aside.hide_main_if(token, mode);
  if (hid_panel || hid_main) pause(std::chrono::milliseconds(200));

  std::optional<outcome::Outcome> result;
  std::exception_ptr failure;
  try {
    result = capture();
  } catch (...) {
    failure = std::current_exception();
  }

  const bool changed = counter.load() != token;
  if (hid_main) {
    if (!changed && !main.focused) {
      if (!aside.restore_main_quietly_if(token, mode)) aside.show_main();
    } else {
      aside.show_main();
    }
  }
  if (hid_panel && !changed) aside.show_panel_if(token);
  if (failure) std::rethrow_exception(failure);
  return *result;
}

}  // namespace screenshot::aside
