/*
 * Checks make_private_folder on a real file system, inside a temporary directory for each test: a
 * missing path, a folder that is too open, and a plain file where the folder should be.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "bridge/private_folder.h"
#include "testing/support/temp_dir.h"

namespace webshell::bridge {
namespace {

namespace fs = std::filesystem;

// The mask drops the file-type bits but keeps setuid, setgid and sticky, so a stray one would fail
// the comparison with 0700. If stat fails, the zeroed struct gives 0.
mode_t mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0);
  return info.st_mode & 07777;
}

TEST(PrivateFolderTest, MakesTheFolderWithItsParentsForItsOwnerOnly) {
  zemly::testing::TempDir temp;
  const auto folder = temp.path() / "data" / "app" / "webview";
  ASSERT_TRUE(make_private_folder(folder));
  EXPECT_EQ(mode_of(folder), 0700u);
}

TEST(PrivateFolderTest, TightensAnOpenFolderAndKeepsWhatIsInIt) {
  zemly::testing::TempDir temp;
  const auto folder = temp.path() / "webview";
  fs::create_directories(folder / "localstorage");
  // The temporary stream closes at the end of the statement, so the file is written before the
  // folder's mode changes.
  std::ofstream(folder / "localstorage" / "file") << "token";
  fs::permissions(folder, fs::perms::all);
  ASSERT_TRUE(make_private_folder(folder));
  EXPECT_EQ(mode_of(folder), 0700u);
  EXPECT_TRUE(fs::exists(folder / "localstorage" / "file"));
}

TEST(PrivateFolderTest, AFileInTheWayIsAnError) {
  zemly::testing::TempDir temp;
  std::ofstream(temp.path() / "webview") << "not a folder";
  const auto made = make_private_folder(temp.path() / "webview");
  ASSERT_FALSE(made);
  EXPECT_NE(made.error().find("webview"), std::string::npos);
}

}  // namespace
}  // namespace webshell::bridge
