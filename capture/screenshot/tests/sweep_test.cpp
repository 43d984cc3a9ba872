/*
 * Builds a small folder tree, runs sweep_temp on its root and checks what is left.
 */
#include "capture/screenshot/sweep.h"
#include "testing/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>

namespace screenshot {
namespace {

namespace fs = std::filesystem;

class SweepTemp : public ::testing::Test {
 protected:
  static void touch(const fs::path& path) { std::ofstream(path) << "x"; }

  zemly::testing::TempDir temp_{"sweep-test"};
  // Initialised from temp_, so it must stay declared after it.
  const std::filesystem::path root_ = temp_.path();
};

TEST_F(SweepTemp, DeletesPlainFilesAndKeepsFoldersAndEverythingOutside) {
  const fs::path temp = root_ / "screenshot-tmp";
  fs::create_directories(temp / "keep");
  touch(temp / "a.png");
  touch(temp / ".hidden");
  touch(temp / "keep" / "inner.png");
  touch(root_ / "outside.png");
  // Counts as a regular file because that check follows links, so the link must go while its
  // target stays.
  fs::create_symlink(root_ / "outside.png", temp / "link.png");

  sweep_temp(root_);

  EXPECT_FALSE(fs::exists(temp / "a.png"));
  EXPECT_FALSE(fs::exists(temp / ".hidden"));
  // is_symlink looks at the link itself, where exists would look at its target.
  EXPECT_FALSE(fs::is_symlink(temp / "link.png"));
  EXPECT_TRUE(fs::exists(temp / "keep" / "inner.png"));
  EXPECT_TRUE(fs::exists(root_ / "outside.png"));
}

TEST_F(SweepTemp, MissingFolderIsNoError) {
  // First the root exists without the temporary folder, then the root itself is missing.
  sweep_temp(root_);
  sweep_temp(root_ / "no-such-folder");
  EXPECT_FALSE(fs::exists(root_ / "screenshot-tmp"));
}

}  // namespace
}  // namespace screenshot
