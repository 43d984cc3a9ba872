#include "capture-core/meeting_detect/classify.h"

#include <gtest/gtest.h>

namespace capture_core::meeting_detect {
namespace {

using O = std::optional<std::string>;

TEST(Classify, TheTableAndItsFallbacks) {
  struct Case {
    O bundle_id;
    O name;
    AppInfo expected;
  };
  const Case cases[] = {
      // The table, by identifier, by a sub-identifier and by process name.
      {"us.zoom.xos", "zoom", {"us.zoom.xos", "Zoom", AppKind::Meeting}},
      {"us.zoom.xos.agent", {}, {"us.zoom.xos", "Zoom", AppKind::Meeting}},
      {"com.microsoft.teams2", {}, {"com.microsoft.teams", "Teams", AppKind::Meeting}},
      {"com.apple.WebKit.GPU", "GPU", {"com.apple.Safari", "Safari", AppKind::Browser}},
      {"com.example.thing", "zoom.us", {"us.zoom.xos", "Zoom", AppKind::Meeting}},
      {"com.google.Chrome.helper", "Chrome Helper", {"com.google.Chrome", "Chrome", AppKind::Browser}},
      // A row's process name wins over a later row's identifier: rows are walked in order.
      {"com.google.Chrome", "avconferenced", {"com.apple.FaceTime", "FaceTime", AppKind::Meeting}},
      // Not a prefix at a dot: another app, named after the last part without a process name.
      {"us.zoom.xosx", {}, {"us.zoom.xosx", "xosx", AppKind::Other}},
      {"nodots", {}, {"nodots", "nodots", AppKind::Other}},
      {"org.example.Recorder", "Recorder", {"org.example.Recorder", "Recorder", AppKind::Other}},
      // The application itself and system processes.
      {"com.vostrane.zemly.kest", "zemly", {"com.vostrane.zemly.kest", "zemly", AppKind::System}},
      {"com.apple.coreaudiod", {}, {"com.apple.coreaudiod", "", AppKind::System}},
      // Without an identifier (an empty one counts as none).
      {{}, {}, {"", "", AppKind::System}},
      {"", "", {"", "", AppKind::System}},
      {{}, "avconferenced", {"com.apple.FaceTime", "FaceTime", AppKind::Meeting}},
      {"", "zoom.us", {"us.zoom.xos", "Zoom", AppKind::Meeting}},
      // The desktop's sound servers are system processes; every other program may be a meeting,
      // whatever its name ends in.
      {{}, "pipewire", {"", "pipewire", AppKind::System}},
      {{}, "wireplumber", {"", "wireplumber", AppKind::System}},
      {{}, "pulseaudio", {"", "pulseaudio", AppKind::System}},
      {{}, "pacat", {"pacat", "pacat", AppKind::Other}},
      {{}, "arecord", {"arecord", "arecord", AppKind::Other}},
      {{}, "parecord", {"parecord", "parecord", AppKind::Other}},
      {{}, "Discord", {"Discord", "Discord", AppKind::Other}},
      {{}, "voice d", {"voice d", "voice d", AppKind::Other}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bundle_id.value_or("(none)") + " / " + c.name.value_or("(none)"));
    EXPECT_EQ(classify(c.bundle_id, c.name), c.expected);
  }
}

TEST(Classify, LinuxProcessNamesStandForTheTablesApps) {
  struct Case {
    const char* comm;
    O app_id;
  };
  const Case cases[] = {
      {"zoom", "us.zoom.xos"},          {"teams-for-linux", "com.microsoft.teams"},
      {"slack", "com.tinyspeck.slackmacgap"}, {"chrome", "com.google.Chrome"},
      {"chromium", "com.google.Chrome"}, {"firefox-esr", "org.mozilla.firefox"},
      {"msedge", "com.microsoft.edgemac"}, {"brave", "com.brave.Browser"},
      {"Zoom", {}},                     {"parecord", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.comm);
    EXPECT_EQ(app_id_for_process(c.comm), c.app_id);
  }
  // A mapped name classifies as the table's app.
  EXPECT_EQ(classify(app_id_for_process("zoom"), "zoom").kind, AppKind::Meeting);
}

}  // namespace
}  // namespace capture_core::meeting_detect
