/*
 * Checks which commands a window is granted and which paths and addresses such a grant admits. The
 * tests build the same sample set, ask it for a grant by window, extension and command, and then
 * put tables of paths or addresses to the grant. The tables pair what must pass with near misses
 * that a plain text comparison would let through.
 */
#include "webshell/ext/capability.h"

#include <gtest/gtest.h>

namespace webshell::ext::capability {
namespace {

// Several permissions here name the same command on purpose: read_dir has two folder scopes and
// fetch is listed three times, so a grant has to join them.
Capabilities sample() {
  return Capabilities({
      Capability{"panel", "", {"panel"}, {Permission{"event", {"listen", "emit"}, {}, {}}}},
      Capability{"open-main",
                 "",
                 {"main"},
                 {
                     Permission{"fs", {"read_dir"}, {{"/srv/meetings", Reach::ItselfAndBelow}}, {}},
                     Permission{"fs", {"read_file", "read_dir"}, {{"/srv/data", Reach::Below}}, {}},
                     Permission{"fs", {"write_file"}, {{"/srv/meetings", Reach::Below}}, {}},
                     Permission{"http", {"fetch"}, {}, {}},
                     Permission{"http", {"fetch"}, {}, {{"http", "localhost", ""}, {"http", "127.0.0.1", ""}}},
                     Permission{"http", {"fetch"}, {}, {{"https", "", ""}}},
                     Permission{"opener", {"open_url"}, {}, {{"mailto", "", ""}, {"", "", "x-settings:page?a"}}},
                 }},
  });
}

TEST(Capabilities, GrantsOnlyWhatTheWindowsCapabilitiesName) {
  const auto caps = sample();
  // The refusals differ in kind: a command that another window has, one that no capability names,
  // and a window that no capability names.
  EXPECT_TRUE(caps.grant("panel", "event", "emit"));
  EXPECT_FALSE(caps.grant("panel", "fs", "read_dir"));
  EXPECT_FALSE(caps.grant("main", "fs", "remove"));
  EXPECT_FALSE(caps.grant("other", "event", "emit"));
  EXPECT_EQ(not_allowed("panel", "fs", "read_dir"), "fs|read_dir is not allowed in the window \"panel\"");
}

TEST(Capabilities, FolderScopesJoinAndReachAsSet) {
  const auto caps = sample();
  // Dereferenced without a check, so the window, extension and command must match the sample.
  const auto read_dir = *caps.grant("main", "fs", "read_dir");
  // Both grants cover /srv/meetings but with different reach, which is why the folder itself may
  // be listed and not written.
  const auto write = *caps.grant("main", "fs", "write_file");
  struct Case {
    const char* path;
    bool list;
    bool write;
  } cases[] = {
      {"/srv/meetings", true, false},         // the folder itself: listed, never written as a file
      {"/srv/meetings/a/b.txt", true, true},  // below it
      {"/srv/meetings-other/x", false, false},  // a sibling that shares the prefix
      {"/srv/data", false, false},            // Below only
      {"/srv/data/x", true, false},
      {"/srv", false, false},
      {"relative/meetings", false, false},
  };
  // The trace puts the path into the message of a failing row.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(read_dir.allows_path(c.path), c.list);
    EXPECT_EQ(write.allows_path(c.path), c.write);
  }
}

TEST(Capabilities, UrlScopesCompareParsedParts) {
  const auto caps = sample();
  const auto fetch = *caps.grant("main", "http", "fetch");
  // mailto is matched by its scheme, while the x-settings entry is a whole address, so "page?a"
  // opens and "page?b" does not.
  const auto open = *caps.grant("main", "opener", "open_url");
  // Upper case in scheme and host makes no difference, and an entry that names a host without a
  // port admits any port; the host must match as a whole, so localhost.example.com is refused.
  struct Case {
    const char* url;
    bool fetch;
    bool open;
  } cases[] = {
      {"http://localhost:8080/a", true, false},
      {"http://127.0.0.1/x?y", true, false},
      {"HTTP://LOCALHOST:1/", true, false},
      {"http://example.com/", false, false},
      {"http://localhost.example.com/", false, false},
      {"http://127.0.0.1@example.com/", false, false},  // user info, not the host
      {"https://example.com:8443/p", true, false},
      {"mailto:someone@example.com", false, true},
      {"x-settings:page?a", false, true},
      {"x-settings:page?b", false, false},
      {"file:///etc/passwd", false, false},
      {"not a url", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(fetch.allows_url(c.url), c.fetch);
    EXPECT_EQ(open.allows_url(c.url), c.open);
  }
}

}  // namespace
}  // namespace webshell::ext::capability
