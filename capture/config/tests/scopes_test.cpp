// The file-system extension under the application's own capabilities: what each window may do to
// which paths, with real files, symlinks and "..".
#include "config/config.h"

#include <webshell/ext/fs.h>

#include <webshell/ext/file_io.h>

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

namespace config {
namespace {

namespace ext = webshell::ext;

// The file's bytes, or nothing when it cannot be read.
std::string read(const std::filesystem::path& path) {
  auto bytes = webshell::ext::file_io::read_all(path);
  return bytes ? *bytes : std::string();
}

class ScopesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = std::filesystem::temp_directory_path() / ("zemly-scopes-" + std::to_string(::getpid()));
    std::filesystem::remove_all(root_);
    ext::path::Folders folders;
    folders.home = root_;
    folders.documents = root_ / "Documents";
    folders.app_data = root_ / "data";
    folders.app_config = root_ / "config";
    folders.app_cache = root_ / "cache";
    folders.app_log = root_ / "logs";
    meetings_ = folders.documents / "Zemly";
    std::filesystem::create_directories(meetings_ / "events");
    std::filesystem::create_directories(folders.app_data);
    std::filesystem::create_directories(root_ / "outside");
    std::ofstream(folders.documents / "secret.txt") << "secret";
    std::ofstream(root_ / "outside/file.txt") << "outside";
    std::ofstream(folders.app_data / "panel.json") << "{}";
    std::filesystem::create_directory_symlink(root_ / "outside", meetings_ / "escape");
    std::filesystem::create_symlink(root_ / "outside/file.txt", meetings_ / "file-link.txt");

    const auto config = build(folders);
    // Blocking work runs inline: the answer is there when the call returns.
    host_ = std::make_shared<ext::Host>([](std::function<void()> job) { job(); });
    host_->configure({config.capabilities, config.folders});
    files_ = ext::guarded("fs", host_, std::make_shared<ext::fs::Files>(host_));
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  webshell::Response call(const std::string& window, const std::string& command, const nlohmann::json& args,
                          std::optional<std::string> raw_body = std::nullopt) {
    webshell::Request request;
    request.window = window;
    request.command = command;
    if (raw_body) {
      request.raw = true;
      request.body = *raw_body;
      request.headers["args"] = args.dump();
    } else {
      request.body = args.dump();
    }
    webshell::Response answer = webshell::Error{"no answer"};
    files_(std::move(request), [&](webshell::Response response) { answer = std::move(response); });
    return answer;
  }
  static bool ok(const webshell::Response& r) { return !std::holds_alternative<webshell::Error>(r); }
  static std::string text(const webshell::Response& r) {
    const auto* error = std::get_if<webshell::Error>(&r);
    return error ? error->value.get<std::string>() : std::string();
  }

  std::filesystem::path root_;
  std::filesystem::path meetings_;
  std::shared_ptr<ext::Host> host_;
  webshell::CommandHandler files_;
};

TEST_F(ScopesTest, TheMainWindowWorksInsideTheMeetingsFolderOnly) {
  const auto m = meetings_.string();
  const auto docs = (root_ / "Documents").string();
  struct Case {
    const char* name;
    const char* window;
    const char* command;
    nlohmann::json args;
    bool allowed;
  } cases[] = {
      {"write before its folder exists", "main", "write_text_file", {{"path", m + "/events/a/notes.txt"}, {"contents", "n"}}, false},
      {"create inside", "main", "create_dir", {{"path", m + "/events/a"}, {"recursive", true}}, true},
      {"write inside, folder made", "main", "write_text_file", {{"path", m + "/events/a/notes.txt"}, {"contents", "n"}}, true},
      {"read inside", "main", "read_text_file", {{"path", m + "/events/a/notes.txt"}}, true},
      {"list the folder itself", "main", "read_dir", {{"path", m}}, true},
      {"rename inside", "main", "rename", {{"from", m + "/events/a/notes.txt"}, {"to", m + "/events/a/n2.txt"}}, true},
      {"sibling folder", "main", "create_dir", {{"path", docs + "/Other"}, {"recursive", true}}, false},
      {"file in Documents", "main", "read_text_file", {{"path", docs + "/secret.txt"}}, false},
      {"dot-dot escape", "main", "read_text_file", {{"path", m + "/events/../../secret.txt"}}, false},
      {"dot-dot escape write", "main", "write_text_file", {{"path", m + "/../evil.txt"}, {"contents", "x"}}, false},
      {"symlinked folder", "main", "write_text_file", {{"path", m + "/escape/new.txt"}, {"contents", "x"}}, false},
      {"symlinked file", "main", "read_text_file", {{"path", m + "/file-link.txt"}}, false},
      {"rename out", "main", "rename", {{"from", m + "/events/a/n2.txt"}, {"to", docs + "/taken.txt"}}, false},
      {"relative path", "main", "read_dir", {{"path", "Documents/Zemly"}}, false},
      {"own data, read", "main", "read_text_file", {{"path", (root_ / "data/panel.json").string()}}, true},
      {"own data, write", "main", "write_text_file", {{"path", (root_ / "data/panel.json").string()}, {"contents", "x"}}, false},
      {"panel reads", "panel", "read_text_file", {{"path", m + "/events/a/n2.txt"}}, false},
      {"detect lists", "detect", "read_dir", {{"path", m}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto answer = call(c.window, c.command, c.args);
    EXPECT_EQ(ok(answer), c.allowed) << text(answer);
  }
  EXPECT_FALSE(std::filesystem::exists(root_ / "outside/new.txt"));
  EXPECT_FALSE(std::filesystem::exists(root_ / "Documents/evil.txt"));
  EXPECT_EQ(read(root_ / "data/panel.json"), "{}");
  EXPECT_EQ(read(meetings_ / "events/a/n2.txt"), "n");
  EXPECT_EQ(text(call("panel", "read_dir", {{"path", meetings_.string()}})), "fs|read_dir is not allowed in the window \"panel\"");
}

TEST_F(ScopesTest, NothingDeletes) {
  std::ofstream(meetings_ / "keep.txt") << "keep";
  for (const auto* command : {"remove", "delete", "remove_dir", "truncate"}) {
    SCOPED_TRACE(command);
    EXPECT_NE(text(call("main", command, {{"path", (meetings_ / "keep.txt").string()}})).find(command), std::string::npos);
  }
  EXPECT_EQ(read(meetings_ / "keep.txt"), "keep");
}

TEST_F(ScopesTest, AppendsThroughAnOpenHandleAndWritesBytes) {
  const auto audio = (meetings_ / "events/audio_you.mp3").string();
  const auto opened = call("main", "open", {{"path", audio}, {"append", true}, {"create", true}});
  ASSERT_TRUE(ok(opened)) << text(opened);
  const auto rid = std::get<nlohmann::json>(opened);
  EXPECT_TRUE(ok(call("main", "write", {{"rid", rid}}, std::string("\x01\x02", 2))));
  EXPECT_TRUE(ok(call("main", "write", {{"rid", rid}}, std::string("\x00\x03", 2))));
  EXPECT_TRUE(ok(call("main", "close", {{"rid", rid}})));
  EXPECT_FALSE(ok(call("main", "write", {{"rid", rid}}, std::string("x"))));
  EXPECT_EQ(read(audio), std::string("\x01\x02\x00\x03", 4));

  const auto picture = (meetings_ / "events/photo_1.png").string();
  EXPECT_TRUE(ok(call("main", "write_file", {{"path", picture}}, std::string("\x89PNG\0", 5))));
  const auto bytes = call("main", "read_file", {{"path", picture}});
  ASSERT_TRUE(ok(bytes));
  EXPECT_EQ(std::get<webshell::Bytes>(bytes).data, std::string("\x89PNG\0", 5));
  EXPECT_FALSE(ok(call("main", "open", {{"path", (root_ / "outside/log.txt").string()}, {"create", true}})));
  EXPECT_FALSE(std::filesystem::exists(root_ / "outside/log.txt"));
}

}  // namespace
}  // namespace config
