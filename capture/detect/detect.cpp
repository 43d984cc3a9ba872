#include "capture/detect/detect.h"

#include "capture/detect/state.h"
#include "capture/detect_card/detect_card.h"

#include <cstdio>

namespace detect {

common::Result<void> start(const webshell::App& app) {
  if (auto created = detect_card::create(app); !created) {
    std::fprintf(stderr, "meeting detection: the card window could not be created: %s\n", created.error().c_str());
    app.state<DetectState>().supported = false;
  }
  return {};
}

void on_window_event(const webshell::App& app, webshell::WindowEvent& event) {
  using Kind = webshell::WindowEvent::Kind;
  if (event.window == "main" && event.kind == Kind::Destroyed) {
    app.state<DetectState>().supported = false;
    if (app.has_window("detect")) app.destroy_window("detect");
  } else if (event.window == "detect" && event.kind == Kind::CloseRequested) {
    event.prevent_close = true;
  }
}

}  // namespace detect
