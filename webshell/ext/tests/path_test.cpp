#include "webshell/ext/path.h"
#include "testing/support/temp_dir.h"

#include <gtest/gtest.h>

#include <map>

namespace webshell::ext::path {
namespace {

Environment environment(std::map<std::string, std::string> values) {
  return [values = std::move(values)](std::string_view name) -> std::optional<std::string> {
    const auto it = values.find(std::string(name));
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
}

TEST(Folders, FollowTheXdgVariablesWithTheirFallbacks) {
  const auto plain = folders("app.id", environment({{"HOME", "/home/u"}}));
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain->documents, "/home/u/Documents");
  EXPECT_EQ(plain->app_data, "/home/u/.local/share/app.id");
  EXPECT_EQ(plain->app_config, "/home/u/.config/app.id");
  EXPECT_EQ(plain->app_cache, "/home/u/.cache/app.id");
  EXPECT_EQ(plain->app_log, "/home/u/.local/state/app.id/logs");

  const auto set = folders("app.id", environment({{"HOME", "/home/u"},
                                                  {"XDG_DOCUMENTS_DIR", "/data/Docs"},
                                                  {"XDG_DATA_HOME", "/xdg/data"},
                                                  {"XDG_CONFIG_HOME", "relative/config"},  // ignored: not absolute
                                                  {"XDG_CACHE_HOME", ""}}));
  ASSERT_TRUE(set.ok());
  EXPECT_EQ(set->documents, "/data/Docs");
  EXPECT_EQ(set->app_data, "/xdg/data/app.id");
  EXPECT_EQ(set->app_config, "/home/u/.config/app.id");
  EXPECT_EQ(set->app_cache, "/home/u/.cache/app.id");

  for (const auto& env : {environment({}), environment({{"HOME", "home/u"}})}) {
    EXPECT_FALSE(folders("app.id", env).ok());
  }
}

TEST(Canonical, ResolvesSymlinksAndDotDotAndRefusesRelativePaths) {
  const zemly::testing::TempDir temp("zemly-path");
  const std::filesystem::path& root = temp.path();
  std::filesystem::create_directories(root / "real/inner");
  std::filesystem::create_directory_symlink(root / "real", root / "link");
  struct Case {
    std::filesystem::path path;
    std::filesystem::path canonical;
  } cases[] = {
      {root / "link/inner", root / "real/inner"},
      {root / "link/inner/../x", root / "real/x"},
      {root / "real/./inner/new/file.txt", root / "real/inner/new/file.txt"},
      {root / "link/../real", root / "real"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto resolved = path::canonical(c.path);
    ASSERT_TRUE(resolved.ok()) << resolved.error();
    EXPECT_EQ(*resolved, std::filesystem::weakly_canonical(root) / c.canonical.lexically_relative(root));
  }
  EXPECT_FALSE(path::canonical("relative/path").ok());
  EXPECT_FALSE(path::canonical(std::string("/tmp/a\0/../b", 13)).ok());
}

}  // namespace
}  // namespace webshell::ext::path
