#include "capture/screenshot/tool.h"

#include "common/process.h"
#include "testing/support/temp_dir.h"

#include <gtest/gtest.h>

#include <future>

namespace screenshot::tool {
namespace {

using namespace std::chrono_literals;

// Runs xdotool with the arguments and waits for it.
void xdotool(const std::vector<std::string>& args) {
  auto child = common::process::spawn("/usr/bin/xdotool", args, {});
  if (child) child->wait();
}

// Takes a screenshot with the real tool on this test's display while xdotool plays the user: the
// gesture is repeated until the tool has grabbed the pointer and finished.
outcome::Outcome shoot(const std::vector<std::string>& gesture) {
  zemly::testing::TempDir dir("screenshot-scrot");
  ProcessRunner runner;
  auto running = std::async(std::launch::async, [&] { return run_tool(runner, kProgram, dir / "tmp", 60s); });
  while (running.wait_for(300ms) != std::future_status::ready) xdotool(gesture);
  return running.get();
}

TEST(Scrot, ADragTakesAPngAndEscapeCancels) {
  ASSERT_TRUE(X11Permission().preflight());
  const auto picture = shoot({"mousemove", "10", "10", "mousedown", "1", "mousemove", "120", "90", "mouseup", "1"});
  ASSERT_TRUE(std::holds_alternative<outcome::Png>(picture));
  EXPECT_EQ(std::get<outcome::Png>(picture).bytes.compare(0, 8, "\x89PNG\r\n\x1a\n"), 0);

  EXPECT_EQ(std::get<outcome::Word>(shoot({"key", "Escape"})), outcome::Word::Cancelled);
}

}  // namespace
}  // namespace screenshot::tool
