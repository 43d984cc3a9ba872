/*
 * Sends window events through on_window_event and checks whether the close is refused and whether
 * detection still counts as supported.
 */
#include "capture/detect/detect.h"

#include "capture/detect/state.h"

#include <gtest/gtest.h>

#include <memory>

namespace detect {
namespace {

using Kind = webshell::WindowEvent::Kind;

TEST(DetectWindowEvents, CardRefusesToCloseAndDetectionEndsWithTheMainWindow) {
  struct Case {
    const char* window;
    Kind kind;
    bool prevent_close;
    bool supported_after;
  };
  // One row refuses the close and one ends detection. The others change the window or the kind, so
  // a handler that looked at only one of the two would fail.
  const Case cases[] = {
      {"detect", Kind::CloseRequested, true, true},
      {"main", Kind::CloseRequested, false, true},
      {"panel", Kind::CloseRequested, false, true},
      {"detect", Kind::Destroyed, false, true},
      {"panel", Kind::Destroyed, false, true},
      {"main", Kind::Moved, false, true},
      {"main", Kind::Destroyed, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.window) + " " + std::to_string(static_cast<int>(c.kind)));
    webshell::Application application;
    const webshell::App app = application.app();
    // Fresh for each case: supported starts true, and a false from one row cannot reach the next.
    app.manage(std::make_shared<DetectState>());

    webshell::WindowEvent event{c.window, c.kind};
    on_window_event(app, event);
    EXPECT_EQ(event.prevent_close, c.prevent_close);
    EXPECT_EQ(app.state<DetectState>().supported, c.supported_after);
  }
}

}  // namespace
}  // namespace detect
