// The settings file "detect.json" as the running application's store writes it.
#include "capture/detect/app_host.h"

#include "testing/support/temp_dir.h"
#include "webshell/ext/extensions.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace detect {
namespace {

TEST(DetectSettingsFile, KeepsItsKeysInTheirOwnOrder) {
  zemly::testing::TempDir data("zemly-detect-store");
  webshell::Application application;
  // Each job handed to the extensions runs at once on the calling thread, so the test has no queue
  // to drain.
  const auto extensions = webshell::ext::register_extensions(application.app(), [](std::function<void()> job) { job(); });
  webshell::ext::Settings settings;
  // Set before the save, because the file is read back from this folder.
  settings.folders.app_data = data.path();
  extensions->configure(settings);

  AppHost host(application.app(), {});
  ASSERT_TRUE(host.save_settings({true, true, {{"us.zoom.xos", "Zoom"}}}));
  std::ifstream file(data / kSettingsStore);
  std::stringstream text;
  text << file.rdbuf();
  // ordered_json keeps the keys in file order; plain nlohmann::json would sort them, putting
  // askOtherApps before enabled, and hide a changed order. Dumping again drops whitespace, so the
  // file's layout does not matter.
  EXPECT_EQ(nlohmann::ordered_json::parse(text.str()).dump(),
            R"({"settings":{"enabled":true,"askOtherApps":true,"muted":[{"key":"us.zoom.xos","name":"Zoom"}]}})");
}

}  // namespace
}  // namespace detect
