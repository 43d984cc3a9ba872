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
// `folder` is the temporary folder's name inside a fresh test folder; nothing else may appear there.
outcome::Outcome shoot(const std::vector<std::string>& gesture, const std::string& folder = "tmp") {
  zemly::testing::TempDir dir("screenshot-scrot");
  ProcessRunner runner;
  auto running = std::async(std::launch::async, [&] { return run_tool(runner, kProgram, dir / folder, 60s); });
  while (running.wait_for(300ms) != std::future_status::ready) xdotool(gesture);
  auto got = running.get();
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
    EXPECT_EQ(entry.path(), dir / folder) << "left behind";
  }
  return got;
}

const std::vector<std::string> kDrag = {"mousemove", "10", "10", "mousedown", "1", "mousemove", "120", "90", "mouseup", "1"};

TEST(Scrot, ADragTakesAPngAndEscapeCancels) {
  ASSERT_TRUE(X11Permission().preflight());
  const auto picture = shoot(kDrag);
  ASSERT_TRUE(std::holds_alternative<outcome::Png>(picture));
  EXPECT_EQ(std::get<outcome::Png>(picture).bytes.compare(0, 8, "\x89PNG\r\n\x1a\n"), 0);

  EXPECT_EQ(std::get<outcome::Word>(shoot({"key", "Escape"})), outcome::Word::Cancelled);
}

// The tool reads '%' and '$' in its output name as placeholders; a data folder whose path holds them
// must still give the picture, and leave nothing outside the temporary folder.
TEST(Scrot, PlaceholderCharactersInTheFolderAreTakenLiterally) {
  for (const std::string folder : {"100% $w", "%Y-%m $$ $f"}) {
    const auto picture = shoot(kDrag, folder);
    EXPECT_TRUE(std::holds_alternative<outcome::Png>(picture)) << folder;
  }
}

}  // namespace
}  // namespace screenshot::tool
