// The browser as the application's hosts open it, with the desktop's openers replaced on PATH.

#include "capture/calendar/app_host.h"
#include "capture/login/app_host.h"
#include "testing/support/temp_dir.h"

#include <gtest/gtest.h>

#include "webshell/app.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// A program on PATH that notes its name and arguments, then exits with the status.
void put_program(const std::filesystem::path& folder, const std::string& name, int status) {
  const auto path = folder / name;
  std::ofstream(path) << "#!/bin/sh\necho \"" << name << " $*\" >> \"" << (folder / "opened").string() << "\"\nexit "
                      << status << "\n";
  ::chmod(path.c_str(), 0755);
}

// A bare X session: `gio open` reaches the browser, `xdg-open` finds none.
TEST(Browser, TheCalendarOpensItAsTheSignInDoes) {
  const zemly::testing::TempDir bin("zemly-openers");
  put_program(bin.path(), "gio", 0);
  put_program(bin.path(), "xdg-open", 3);
  const std::string path = std::getenv("PATH");
  setenv("PATH", (bin.path().string() + ":" + path).c_str(), 1);

  webshell::Application application;
  const auto app = application.app();
  const std::string url = "https://accounts.example/auth?state=1";
  EXPECT_EQ(login::AppHost(app).open_browser(url), std::nullopt);
  EXPECT_EQ(calendar::AppHost(app).open_browser(url), std::nullopt);
  setenv("PATH", path.c_str(), 1);

  std::ifstream opened(bin / "opened");
  std::stringstream lines;
  lines << opened.rdbuf();
  EXPECT_EQ(lines.str(), "gio open " + url + "\ngio open " + url + "\n");
}

}  // namespace
