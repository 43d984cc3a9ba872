/*
 * Checks the configuration built for fixed Linux-style folders. The capability tests ask in two
 * steps: first for a grant by window, extension and command, then whether that grant admits one
 * path or address. The paths and addresses are only compared with the scopes, not opened or
 * fetched, and both tables pair allowed cases with near misses that must be refused.
 */
#include "capture/config/config.h"

#include "webshell/ext/minisign.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace config {
namespace {

// The paths need not exist; app_data and the documents folder matter most, since the file cases
// below are written out against them.
webshell::ext::path::Folders folders() {
  webshell::ext::path::Folders f;
  f.home = "/home/u";
  f.documents = "/home/u/Documents";
  f.app_data = "/home/u/.local/share/com.vostrane.zemly.kest";
  f.app_config = "/home/u/.config/com.vostrane.zemly.kest";
  f.app_cache = "/home/u/.cache/com.vostrane.zemly.kest";
  f.app_log = "/home/u/.local/state/com.vostrane.zemly.kest/logs";
  return f;
}

TEST(Config, IdentityMainWindowAndHelpers) {
  const auto config = build(folders());
  EXPECT_EQ(config.info.name, "Zemly");
  EXPECT_EQ(config.info.id, "com.vostrane.zemly.kest");
  // Written out rather than taken from common::product_version(), so raising the version needs an
  // edit here.
  EXPECT_EQ(config.info.version, "0.1.0");
  ASSERT_EQ(config.windows.size(), 1u);
  const auto& main = config.windows[0];
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.page, "index.html");
  EXPECT_EQ(main.title, "Zemly");
  EXPECT_EQ(std::pair(main.width, main.height), std::pair(1180, 740));
  EXPECT_EQ(main.min_width, 960);
  EXPECT_EQ(main.min_height, 640);
  EXPECT_EQ(config.meetings, "/home/u/Documents/Zemly");
  EXPECT_EQ(config.helper_programs, (std::vector<std::string>{"zemly-capture-helper", "zemly-index"}));
}

TEST(Config, TheUpdateFeedHasOneEndpointAndAUsableKey) {
  const auto config = build(folders());
  EXPECT_EQ(config.updater.endpoints.size(), 1u);
  // The length catches a cut or padded key; the next line also proves that it parses as a minisign
  // public key.
  EXPECT_EQ(config.updater.pubkey.size(), 152u);
  EXPECT_TRUE(webshell::ext::minisign::read_public_key_base64(config.updater.pubkey).ok());
}

#if ZEMLY_TEST_BUILD
TEST(Config, ATestBuildTakesTheFeedAndKeyFromTheEnvironment) {
  ::setenv("ZEMLY_TEST_UPDATE_FEED", "http://127.0.0.1:9/feed.json", 1);
  ::setenv("ZEMLY_TEST_UPDATE_PUBKEY", "test-key", 1);
  // build reads the variables during the call and copies them into strings, so they can be unset
  // before the checks and do not leak into other tests.
  const auto config = build(folders());
  ::unsetenv("ZEMLY_TEST_UPDATE_FEED");
  ::unsetenv("ZEMLY_TEST_UPDATE_PUBKEY");
  EXPECT_EQ(config.updater.endpoints, (std::vector<std::string>{"http://127.0.0.1:9/feed.json"}));
  EXPECT_EQ(config.updater.pubkey, "test-key");
}
#endif

// The near misses fix the edges of the scopes: the meetings folder may be listed and created but
// not written as a file, and Zemly-old is outside although its text begins with the same path, so
// the match must go by whole path components.
TEST(Config, FileAccessByWindowAndPath) {
  // Kept by value, because the configuration it comes from is a temporary.
  const auto caps = build(folders()).capabilities;
  struct Case {
    const char* window;
    const char* command;
    const char* path;
    bool allowed;
  } cases[] = {
      {"main", "write_text_file", "/home/u/Documents/Zemly/events/m/notes.txt", true},
      {"main", "write_file", "/home/u/Documents/Zemly/events/m/audio_you.mp3", true},
      {"main", "open", "/home/u/Documents/Zemly/events/m/audio_you.mp3", true},
      {"main", "create_dir", "/home/u/Documents/Zemly", true},
      {"main", "create_dir", "/home/u/Documents/Zemly/events/m", true},
      {"main", "rename", "/home/u/Documents/Zemly/events/m/notes.txt", true},
      {"main", "read_dir", "/home/u/Documents/Zemly", true},
      {"main", "read_text_file", "/home/u/Documents/Zemly/events/m/transcript.txt", true},
      {"main", "write_text_file", "/home/u/Documents/Zemly", false},  // the folder itself is not a file
      {"main", "write_text_file", "/home/u/Documents/other.txt", false},
      {"main", "create_dir", "/home/u/Documents/Other", false},
      {"main", "rename", "/home/u/Documents/notes.txt", false},
      {"main", "read_text_file", "/home/u/Documents/secret.txt", false},
      {"main", "read_dir", "/home/u/Documents", false},
      {"main", "read_text_file", "/home/u/Documents/Zemly-old/a.txt", false},
      {"main", "read_text_file", "/home/u/.local/share/com.vostrane.zemly.kest/panel.json", true},
      {"main", "write_text_file", "/home/u/.local/share/com.vostrane.zemly.kest/panel.json", false},
      {"main", "read_text_file", "/home/u/.local/share/other/x", false},
      {"panel", "read_text_file", "/home/u/Documents/Zemly/events/m/transcript.txt", false},
      {"panel", "write_text_file", "/home/u/Documents/Zemly/events/m/notes.txt", false},
      {"detect", "read_dir", "/home/u/Documents/Zemly", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.window) + " " + c.command + " " + c.path);
    const auto grant = caps.grant(c.window, "fs", c.command);
    // No grant and a grant that does not cover the path both count as refused; the panel and card
    // cases fail at the first step.
    EXPECT_EQ(grant && grant->allows_path(c.path), c.allowed);
  }
  // Tested without a path: no fs permission names these commands, so there is no grant whose scope
  // could be checked.
  for (const auto* command : {"remove", "delete", "remove_dir", "truncate"}) {
    EXPECT_FALSE(caps.grant("main", "fs", command)) << command;
  }
}

TEST(Config, AddressesByWindow) {
  const auto caps = build(folders()).capabilities;
  struct Case {
    const char* window;
    const char* extension;
    const char* command;
    const char* url;
    bool allowed;
  } cases[] = {
      {"main", "http", "fetch", "http://localhost:4317/jobs", true},
      {"main", "http", "fetch", "http://127.0.0.1:10000/devstoreaccount1/c/b", true},
      {"main", "http", "fetch", "http://example.com/", false},
      {"main", "http", "fetch", "http://192.168.1.5/", false},
      {"main", "http", "fetch", "https://gateway.example.com:8443/api", true},
      {"main", "http", "fetch", "ftp://example.com/", false},
      {"main", "opener", "open_url", "https://example.com/help", true},
      {"main", "opener", "open_url", "mailto:it@example.com", true},
      {"main", "opener", "open_url", "tel:+441234", true},
      {"main", "opener", "open_url",
       "x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture", true},
      {"main", "opener", "open_url", "file:///etc/passwd", false},
      {"main", "opener", "open_url", "zemly-other:thing", false},
      {"panel", "http", "fetch", "https://example.com/", false},
      {"panel", "opener", "open_url", "https://example.com/", false},
      {"detect", "opener", "open_url", "https://example.com/", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.window) + " " + c.url);
    const auto grant = caps.grant(c.window, c.extension, c.command);
    EXPECT_EQ(grant && grant->allows_url(c.url), c.allowed);
  }
}

// The two main-window grants at the end show that the clipboard and store names are real, so those
// refusals come from the window and not from a misspelling.
TEST(Config, PanelAndCardMayOnlyUseEvents) {
  const auto caps = build(folders()).capabilities;
  for (const auto* window : {"panel", "detect"}) {
    SCOPED_TRACE(window);
    for (const auto* command : {"listen", "unlisten", "emit", "emit_to"}) EXPECT_TRUE(caps.grant(window, "event", command));
    EXPECT_FALSE(caps.grant(window, "clipboard", "write_text"));
    EXPECT_FALSE(caps.grant(window, "store", "get"));
    EXPECT_FALSE(caps.grant(window, "path", "dir"));
    EXPECT_FALSE(caps.grant(window, "opener", "open_path"));
  }
  EXPECT_TRUE(caps.grant("main", "clipboard", "write_text"));
  EXPECT_TRUE(caps.grant("main", "store", "save"));
}

}  // namespace
}  // namespace config
