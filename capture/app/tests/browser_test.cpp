// The browser as the application's hosts open it, with the desktop's openers replaced on PATH.

#include "capture/calendar/app_host.h"
#include "capture/login/app_host.h"
#include "testing/support/temp_dir.h"

#include <gtest/gtest.h>

#include "webshell/app.h"

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

namespace {

// A program on PATH that notes its name and arguments, then exits with the status, after `after`
// seconds (or never ends, as a browser run in the foreground, when the status is nothing).
void put_program(const std::filesystem::path& folder, const std::string& name, std::optional<int> status,
                 int after = 0) {
  const auto path = folder / name;
  std::ofstream(path) << "#!/bin/sh\necho \"" << name << " $*\" >> \"" << (folder / "opened").string() << "\"\n"
                      << (after > 0 ? "sleep " + std::to_string(after) + "\n" : "")
                      << (status ? "exit " + std::to_string(*status)
                                 : "echo $$ >> \"" + (folder / "running").string() + "\"\nexec sleep 600")
                      << "\n";
  ::chmod(path.c_str(), 0755);
}

// Each opener works (0), fails (its exit status) or is missing (nothing); the sign-in and the
// calendar try one, then the other, and say when neither could open the page.
TEST(Browser, TheHostsFallBackFromOneOpenerToTheOther) {
  struct Case {
    std::optional<int> gio;
    std::optional<int> xdg_open;
    std::string tried;  // per host
    bool opens;
  };
  const std::string url = "https://accounts.example/auth?state=1";
  const Case cases[] = {
      {0, 3, "gio open " + url + "\n", true},                                 // a bare X session
      {std::nullopt, 0, "xdg-open " + url + "\n", true},                      // no gio
      {4, std::nullopt, "gio open " + url + "\n", false},                     // gio fails, no xdg-open
      {4, 3, "gio open " + url + "\n" + "xdg-open " + url + "\n", false},    // no browser at all
  };
  const std::string path = std::getenv("PATH");
  webshell::Application application;
  const auto app = application.app();
  const std::atomic<bool> waiting{false};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tried);
    const zemly::testing::TempDir bin("zemly-openers");
    if (c.gio) put_program(bin.path(), "gio", *c.gio);
    if (c.xdg_open) put_program(bin.path(), "xdg-open", *c.xdg_open);
    // Only the stand-ins: the machine's own openers are not found.
    setenv("PATH", bin.path().c_str(), 1);
    const auto signed_in = login::AppHost(app).open_browser(url, waiting);
    const auto connected = calendar::AppHost(app).open_browser(url, waiting);
    setenv("PATH", path.c_str(), 1);

    std::optional<std::string> expected;
    if (!c.opens) expected = "opener: no program could open " + url;
    EXPECT_EQ(signed_in, expected);
    EXPECT_EQ(connected, expected);
    std::ifstream opened(bin / "opened");
    std::stringstream lines;
    lines << opened.rdbuf();
    EXPECT_EQ(lines.str(), c.tried + c.tried);
  }
}

// Launchers that fail only after a while (the browser they ran could not start) failed all the
// same: the page is shown to open by hand, as after an immediate failure.
TEST(Browser, AnOpenerThatFailsLateFailsAsAnImmediateOneDoes) {
  const std::string url = "https://accounts.example/auth?state=1";
  const zemly::testing::TempDir bin("zemly-openers");
  put_program(bin.path(), "gio", 4);
  put_program(bin.path(), "xdg-open", 3, 3);
  const std::string path = std::getenv("PATH");
  webshell::Application application;
  const auto app = application.app();
  setenv("PATH", (bin.path().string() + ":" + path).c_str(), 1);
  const std::atomic<bool> waiting{false};
  const auto signed_in = login::AppHost(app).open_browser(url, waiting);
  const auto connected = calendar::AppHost(app).open_browser(url, waiting);
  setenv("PATH", path.c_str(), 1);
  EXPECT_EQ(signed_in, "opener: no program could open " + url);
  EXPECT_EQ(connected, "opener: no program could open " + url);
}

// A launcher that does not end has handed the page to a program run in the foreground: once the
// sign-in no longer waits, neither host waits for it, nor tries the other launcher.
TEST(Browser, AnOpenerThatDoesNotEndIsNotWaitedFor) {
  const std::string url = "https://accounts.example/auth?state=1";
  const zemly::testing::TempDir bin("zemly-openers");
  put_program(bin.path(), "gio", 4);
  put_program(bin.path(), "xdg-open", std::nullopt);
  const std::string path = std::getenv("PATH");
  webshell::Application application;
  const auto app = application.app();
  // The stand-ins first: `sleep` is still found where it always is.
  setenv("PATH", (bin.path().string() + ":" + path).c_str(), 1);
  // The sign-in stops waiting for the page a second after it asked for it.
  const auto open_for_a_second = [&url](auto&& host) {
    std::atomic<bool> ended{false};
    const std::jthread sign_in_ends([&ended] {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      ended = true;
    });
    return host.open_browser(url, ended);
  };
  const auto started = std::chrono::steady_clock::now();
  const auto signed_in = open_for_a_second(login::AppHost(app));
  const auto connected = open_for_a_second(calendar::AppHost(app));
  const auto took = std::chrono::steady_clock::now() - started;
  setenv("PATH", path.c_str(), 1);
  EXPECT_EQ(signed_in, std::nullopt);
  EXPECT_EQ(connected, std::nullopt);
  EXPECT_LT(took, std::chrono::seconds(60)) << "a host waited for the program it opened";
  std::ifstream opened(bin / "opened");
  std::stringstream lines;
  lines << opened.rdbuf();
  const std::string tried = "gio open " + url + "\nxdg-open " + url + "\n";
  EXPECT_EQ(lines.str(), tried + tried);
  std::ifstream running(bin / "running");
  for (pid_t pid = 0; running >> pid;) ::kill(pid, SIGTERM);
}

}  // namespace
