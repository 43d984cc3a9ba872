/*
 * Checks how the app's folders are derived from environment variables and the desktop's
 * user-dirs.dirs file, and how paths are made canonical. Variables come from a map wrapped as a
 * lookup function, so the real environment plays no part in what the tests pass in. Parsing of a
 * single entry is tested on plain text; the tests that need files or symlinks build them in a
 * temporary folder.
 */
#include "webshell/ext/path.h"
#include "testing/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

namespace webshell::ext::path {
namespace {

Environment environment(std::map<std::string, std::string> values) {
  // The closure owns the map, so the lookup stays valid after the caller's temporary is gone. An
  // absent name gives nullopt while an empty value gives an empty string, which lets tests tell
  // unset from set but empty.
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

  // Each variable is judged on its own: the relative config path and the empty cache path fall
  // back to folders under HOME, while the absolute data path is used and gets the app id appended.
  // The documents folder gets no app id.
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

  // Without an absolute HOME there is nothing to build the fallbacks on, so the whole call fails.
  for (const auto& env : {environment({}), environment({{"HOME", "home/u"}})}) {
    EXPECT_FALSE(folders("app.id", env).ok());
  }
}

TEST(Folders, DocumentsIsTheDesktopsOwnFolderWhereItNamesOne) {
  const zemly::testing::TempDir temp("zemly-path");
  const auto config = temp.path() / "config";
  std::filesystem::create_directories(config);
  const auto env = [&](std::map<std::string, std::string> more) {
    // emplace keeps an entry that is already there, so a caller's own HOME or XDG_CONFIG_HOME
    // would win over these defaults.
    more.emplace("HOME", "/home/u");
    more.emplace("XDG_CONFIG_HOME", config.string());
    return environment(std::move(more));
  };
  const auto documents = [&](const std::string& file, std::map<std::string, std::string> more = {}) {
    // Opening truncates, so each call replaces the previous file. The temporary stream closes at
    // the end of this statement, which puts the text on disk before folders() reads it.
    std::ofstream(config / "user-dirs.dirs") << file;
    auto resolved = folders("app.id", env(std::move(more)));
    EXPECT_TRUE(resolved.ok());
    return resolved.ok() ? resolved->documents : std::filesystem::path();
  };
  const std::string german = "# written by the desktop\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
                             "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n";
  EXPECT_EQ(documents(german), "/home/u/Dokumente");
  // A variable set for this process still names the folder outright.
  EXPECT_EQ(documents(german, {{"XDG_DOCUMENTS_DIR", "/data/Docs"}}), "/data/Docs");
  // The file under the default config home when XDG_CONFIG_HOME is not set.
  EXPECT_EQ(folders("app.id", environment({{"HOME", temp.path().string()}}))->documents, temp.path() / "Documents");
  // The same lookup gave Documents just before; only this new file turns the answer into
  // Documenti.
  std::filesystem::create_directories(temp.path() / ".config");
  std::ofstream(temp.path() / ".config/user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"$HOME/Documenti\"\n";
  EXPECT_EQ(folders("app.id", environment({{"HOME", temp.path().string()}}))->documents, temp.path() / "Documenti");
  // No file, or one without a usable entry: ~/Documents.
  std::filesystem::remove(config / "user-dirs.dirs");
  EXPECT_EQ(folders("app.id", env({}))->documents, "/home/u/Documents");
  // An entry naming the home folder itself counts as none, so the result is the default and not
  // /home/u.
  EXPECT_EQ(documents("XDG_DOCUMENTS_DIR=\"$HOME\"\n"), "/home/u/Documents");
}

TEST(UserDir, ReadsTheEntryAsTheDesktopDoes) {
  // Pairs the text of a user-dirs.dirs file with the folder expected for a home of /home/u;
  // nullopt means no usable entry. Paths compare element by element, so the trailing slash after
  // "Mes documents" has to be dropped for that case to match. The $HOMEWORK case shows that $HOME
  // counts only as a whole name, and the XDG_DOCUMENTS_DIRS case shows the same for the key.
  struct Case {
    std::string text;
    std::optional<std::filesystem::path> folder;
  } cases[] = {
      {"XDG_DOCUMENTS_DIR=\"$HOME/Dokumenter\"", "/home/u/Dokumenter"},
      {"  XDG_DOCUMENTS_DIR = \"$HOME/Mes documents/\"  # comment", "/home/u/Mes documents"},
      {"XDG_DOCUMENTS_DIR=\"/srv/docs\"", "/srv/docs"},
      {"XDG_DOCUMENTS_DIR=\"$HOME/with \\\"quote\\\" and \\$dollar\"", "/home/u/with \"quote\" and $dollar"},
      {"XDG_DOCUMENTS_DIR=\"$HOME/A\"\nXDG_DOCUMENTS_DIR=\"$HOME/B\"", "/home/u/B"},  // the last one wins
      {"XDG_DOCUMENTS_DIR=\"$HOME/\"", std::nullopt},  // the home folder: none
      {"XDG_DOCUMENTS_DIR=\"$HOME\"", std::nullopt},
      {"XDG_DOCUMENTS_DIR=\"relative/docs\"", std::nullopt},
      {"XDG_DOCUMENTS_DIR=\"$HOMEWORK/docs\"", std::nullopt},
      {"XDG_DOCUMENTS_DIR=\"$HOME/unclosed", std::nullopt},
      {"XDG_DOCUMENTS_DIR=$HOME/unquoted", std::nullopt},
      {"# XDG_DOCUMENTS_DIR=\"$HOME/commented\"", std::nullopt},
      {"XDG_DOCUMENTS_DIRS=\"$HOME/other\"\nXDG_DOWNLOAD_DIR=\"$HOME/Downloads\"", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(user_dir(c.text, "XDG_DOCUMENTS_DIR", "/home/u"), c.folder);
  }
}

TEST(Canonical, ResolvesSymlinksAndDotDotAndRefusesRelativePaths) {
  const zemly::testing::TempDir temp("zemly-path");
  const std::filesystem::path& root = temp.path();
  std::filesystem::create_directories(root / "real/inner");
  std::filesystem::create_directory_symlink(root / "real", root / "link");
  // Neither x nor new/file.txt exists, so a missing tail must be accepted. For link/inner/../x the
  // link leads to real/inner, the dot-dot steps back to real, and the result is real/x.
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
    // The temporary folder may itself lie behind a symlink, so the expected path is rebased on the
    // resolved root: root/real/x becomes real/x and is joined to that root.
    EXPECT_EQ(*resolved, std::filesystem::weakly_canonical(root) / c.canonical.lexically_relative(root));
  }
  EXPECT_FALSE(path::canonical("relative/path").ok());
  // The explicit length keeps the NUL at index 6; built from the bare literal, the string would
  // end there as /tmp/a, an ordinary absolute path.
  EXPECT_FALSE(path::canonical(std::string("/tmp/a\0/../b", 13)).ok());
}

}  // namespace
}  // namespace webshell::ext::path
