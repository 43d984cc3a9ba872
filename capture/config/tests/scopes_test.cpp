// The file-system extension under the application's own capabilities: what each window may do to
// which paths, with real files, symlinks and "..".
#include "capture/config/config.h"
#include "testing/support/temp_dir.h"

#include "webshell/ext/fs.h"
#include "webshell/ext/store.h"

#include "webshell/ext/file_io.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

namespace config {
namespace {

namespace ext = webshell::ext;

// The file's bytes, or nothing when it cannot be read.
std::string read(const std::filesystem::path& path) {
  // An unreadable file and an empty one both come back as an empty string, so tests that care
  // about absence also check with exists().
  auto bytes = webshell::ext::file_io::read_all(path);
  return bytes ? *bytes : std::string();
}

// Fixture that builds a small home folder in a temporary directory and puts the file-system
// extension over it, with the capabilities that build() yields for those folders. Tests send
// requests through call() and then look at the real files, because an error answer alone does not
// prove that nothing was touched.
class ScopesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ext::path::Folders folders;
    folders.home = root_;
    folders.documents = root_ / "Documents";
    folders.app_data = root_ / "data";
    folders.app_config = root_ / "config";
    folders.app_cache = root_ / "cache";
    folders.app_log = root_ / "logs";
    meetings_ = folders.documents / "Zemly";
    // Documents comes into being here as well, which the secret.txt stream below needs, since
    // std::ofstream creates no folders. "events/a" is left out on purpose: the first test expects
    // a write there to fail.
    std::filesystem::create_directories(meetings_ / "events");
    std::filesystem::create_directories(folders.app_data);
    std::filesystem::create_directories(root_ / "outside");
    std::ofstream(folders.documents / "secret.txt") << "secret";
    std::ofstream(root_ / "outside/file.txt") << "outside";
    std::ofstream(folders.app_data / "panel.json") << "{}";
    // Both links sit inside the meetings folder but point outside it, so a check that only
    // compared the text of a path would let them through.
    std::filesystem::create_directory_symlink(root_ / "outside", meetings_ / "escape");
    std::filesystem::create_symlink(root_ / "outside/file.txt", meetings_ / "file-link.txt");

    // The configuration is built from the temporary folders, so its grants cover this tree and not
    // the real home folder.
    const auto config = build(folders);
    // Blocking work runs inline: the answer is there when the call returns.
    host_ = std::make_shared<ext::Host>([](std::function<void()> job) { job(); });
    host_->configure({config.capabilities, config.folders, config.setup_files});
    files_impl_ = std::make_shared<ext::fs::Files>(host_);
    // Requests go through the guarded handler, which knows the window's grants. The bare extension
    // is kept beside it because page_gone() is called on it directly.
    files_ = ext::guarded("fs", host_, files_impl_);
  }

  // Sends one command as the given window and returns its answer. With a raw body the bytes travel
  // in the body and the JSON arguments move to the "args" header; without one the arguments are
  // the body.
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
    // Starting from an error means that a handler that never replies counts as a failure.
    webshell::Response answer = webshell::Error{"no answer"};
    // The callback writes to a local by reference, which holds only because the host runs its jobs
    // inline: a reply after the return would write to a dead variable.
    files_(std::move(request), [&](webshell::Response response) { answer = std::move(response); });
    return answer;
  }
  static bool ok(const webshell::Response& r) { return !std::holds_alternative<webshell::Error>(r); }
  // Empty for a successful answer, so comparing it with an expected message also fails when a
  // command that should be refused goes through.
  static std::string text(const webshell::Response& r) {
    const auto* error = std::get_if<webshell::Error>(&r);
    return error ? error->value.get<std::string>() : std::string();
  }

  zemly::testing::TempDir temp_{"zemly-scopes"};
  // Must stay below temp_: members are initialised in declaration order, and this one reads the
  // temporary directory's path.
  const std::filesystem::path root_ = temp_.path();
  std::filesystem::path meetings_;
  std::shared_ptr<ext::Host> host_;
  std::shared_ptr<ext::fs::Files> files_impl_;
  webshell::CommandHandler files_;
};

// The cases run in order on one tree and build on each other: "events/a" is created, notes.txt is
// written there, then renamed to n2.txt, which the later cases use. Moving or removing one changes
// what the following ones find.
TEST_F(ScopesTest, TheMainWindowWorksInsideTheMeetingsFolderOnly) {
  const auto m = meetings_.string();
  const auto docs = (root_ / "Documents").string();
  struct Case {
    const char* name;
    const char* window;
    const char* command;
    nlohmann::json args;
    // False means any error answer, whether the path was refused or the operation itself failed,
    // as with the first write into a folder that does not exist yet.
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
  // The refused writes must have left no trace: nothing through the symlinked folder, nothing
  // beside the meetings folder.
  EXPECT_FALSE(std::filesystem::exists(root_ / "outside/new.txt"));
  EXPECT_FALSE(std::filesystem::exists(root_ / "Documents/evil.txt"));
  EXPECT_EQ(read(root_ / "data/panel.json"), "{}");
  // The content "n" came from the one permitted write to notes.txt, and it is still under the new
  // name after the refused rename to Documents.
  EXPECT_EQ(read(meetings_ / "events/a/n2.txt"), "n");
  // The exact text shows that the window was turned away for the command itself, before any
  // question of the path.
  EXPECT_EQ(text(call("panel", "read_dir", {{"path", meetings_.string()}})), "fs|read_dir is not allowed in the window \"panel\"");
}

TEST_F(ScopesTest, NothingDeletes) {
  std::ofstream(meetings_ / "keep.txt") << "keep";
  for (const auto* command : {"remove", "delete", "remove_dir", "truncate"}) {
    SCOPED_TRACE(command);
    // The error must name the command. A command that succeeded would give an empty text, in which
    // nothing is found, and fail here too.
    EXPECT_NE(text(call("main", command, {{"path", (meetings_ / "keep.txt").string()}})).find(command), std::string::npos);
  }
  EXPECT_EQ(read(meetings_ / "keep.txt"), "keep");
}

TEST_F(ScopesTest, AMeetingFolderIsMadeWithTheDocumentsFolderAboveIt) {
  const auto meeting = (meetings_ / "events/weekly_2026-03-05_090407").string();
  const auto documents = root_ / "Documents";
  // Takes the meetings folder and its links along, so the recursive create has to make Documents,
  // the meetings folder, "events" and the meeting's own folder.
  std::filesystem::remove_all(documents);
  const auto made = call("main", "create_dir", {{"path", meeting}, {"recursive", true}});
  ASSERT_TRUE(ok(made)) << text(made);
  EXPECT_TRUE(ok(call("main", "write_text_file", {{"path", meeting + "/notes.txt"}, {"contents", "n"}})));
  EXPECT_EQ(read(meeting + "/notes.txt"), "n");

  // A file where the Documents folder should be: the answer names it, and it is left as it was.
  std::filesystem::remove_all(documents);
  std::ofstream(documents) << "not a folder";
  // The message names the Documents path, where the obstacle is, and not the deeper folder that
  // was asked for.
  EXPECT_EQ(text(call("main", "create_dir", {{"path", meeting}, {"recursive", true}})), "fs: " + documents.string() + ": Not a directory");
  EXPECT_EQ(read(documents), "not a folder");
  // Only what the grant reaches is made: nothing above the meetings folder comes of a refused path.
  std::filesystem::remove(documents);
  // "Other" would lie in Documents but beside the meetings folder, so it is refused, and Documents
  // must not appear as a by-product.
  EXPECT_FALSE(ok(call("main", "create_dir", {{"path", (documents / "Other").string()}, {"recursive", true}})));
  EXPECT_FALSE(std::filesystem::exists(documents));
}

TEST_F(ScopesTest, AppendsThroughAnOpenHandleAndWritesBytes) {
  const auto audio = (meetings_ / "events/audio_you.mp3").string();
  const auto opened = call("main", "open", {{"path", audio}, {"append", true}, {"create", true}});
  ASSERT_TRUE(ok(opened)) << text(opened);
  // The handle is passed back as the JSON value it came as; the test assumes nothing about its
  // type.
  const nlohmann::json rid = std::get<nlohmann::ordered_json>(opened);
  EXPECT_TRUE(ok(call("main", "write", {{"rid", rid}}, std::string("\x01\x02", 2))));
  // This chunk begins with a zero byte, so the length is given explicitly: built from the literal
  // alone, the string would be empty.
  EXPECT_TRUE(ok(call("main", "write", {{"rid", rid}}, std::string("\x00\x03", 2))));
  EXPECT_TRUE(ok(call("main", "close", {{"rid", rid}})));
  // A closed handle stays closed, and the four bytes expected below confirm that this "x" was not
  // appended.
  EXPECT_FALSE(ok(call("main", "write", {{"rid", rid}}, std::string("x"))));
  EXPECT_EQ(read(audio), std::string("\x01\x02\x00\x03", 4));

  const auto picture = (meetings_ / "events/photo_1.png").string();
  // The last of the five bytes is zero, which shows that neither the write nor the read stops at a
  // terminator.
  EXPECT_TRUE(ok(call("main", "write_file", {{"path", picture}}, std::string("\x89PNG\0", 5))));
  const auto bytes = call("main", "read_file", {{"path", picture}});
  ASSERT_TRUE(ok(bytes));
  EXPECT_EQ(std::get<webshell::Bytes>(bytes).data, std::string("\x89PNG\0", 5));
  // Asking for the file to be created does not widen the grant, and the refusal must come before
  // an empty file is made.
  EXPECT_FALSE(ok(call("main", "open", {{"path", (root_ / "outside/log.txt").string()}, {"create", true}})));
  EXPECT_FALSE(std::filesystem::exists(root_ / "outside/log.txt"));
}

// Many cases go through "nope", which does not exist, followed by "..". The path
// m/nope/../escape/new.txt comes down to m/escape/new.txt, which the link turns into
// outside/new.txt, so a check that gives up at the missing folder would miss it.
TEST_F(ScopesTest, HostilePathsNeverLeadOutside) {
  const auto m = meetings_.string();
  const auto e = m + "/events";
  std::ofstream(meetings_ / "events/own.txt") << "own";
  std::filesystem::create_directory(meetings_ / "events/sub");
  // A hard link is a full name of the file with no link to resolve, so its path looks as if it
  // were inside although the content belongs to a file outside.
  std::filesystem::create_hard_link(root_ / "outside/file.txt", meetings_ / "events/hard.txt");
  // On Linux /proc/self/root leads to the process's root directory, so any absolute path appended
  // to this link names a file anywhere on the system.
  std::filesystem::create_symlink("/proc/self/root", meetings_ / "events/proc");
  // Longer than Linux allows for a single name (255 bytes) and for a whole path (4096 bytes), so
  // the answer has to be an error and not a crash or a shortened name.
  const std::string long_name(5000, 'a');
  struct Case {
    const char* name;
    const char* command;
    nlohmann::json args;
    // Bytes for the request body; only the write_file case has them.
    std::optional<std::string> raw;
    bool allowed;
  } cases[] = {
      {"missing folder, dot-dot, symlink: read", "read_text_file", {{"path", e + "/nope/../../escape/file.txt"}}, {}, false},
      {"missing folder, dot-dot, symlink: write", "write_text_file",
       {{"path", m + "/nope/../escape/new.txt"}, {"contents", "x"}}, {}, false},
      {"missing folder, dot-dot, symlink: create", "create_dir", {{"path", m + "/nope/../escape/made"}, {"recursive", true}}, {}, false},
      {"missing folder, dot-dot, symlink: list", "read_dir", {{"path", m + "/nope/../escape"}}, {}, false},
      {"missing folder, dot-dot, symlink: rename out", "rename",
       {{"from", e + "/own.txt"}, {"to", m + "/nope/../escape/moved.txt"}}, {}, false},
      {"missing folder, dot-dot, symlink: append", "open", {{"path", m + "/nope/../escape/log.txt"}, {"create", true}}, {}, false},
      {"symlinked folder on the way", "read_text_file", {{"path", m + "/escape/file.txt"}}, {}, false},
      {"symlink to the root", "read_text_file", {{"path", e + "/proc" + (root_ / "outside/file.txt").string()}}, {}, false},
      {"through /proc/self/root", "read_text_file", {{"path", "/proc/self/root" + e + "/own.txt"}}, {}, false},
      {"hard link to a file outside: read", "read_text_file", {{"path", e + "/hard.txt"}}, {}, false},
      {"hard link to a file outside: write", "write_file", {{"path", e + "/hard.txt"}}, std::string("x"), false},
      {"hard link to a file outside: append", "open", {{"path", e + "/hard.txt"}, {"append", true}}, {}, false},
      {"very long name", "read_text_file", {{"path", e + "/" + long_name}}, {}, false},
      {"very long path", "write_text_file", {{"path", e + std::string(3000, '/') + "x/" + long_name}, {"contents", "x"}}, {}, false},
      {"NUL inside", "read_text_file", {{"path", e + std::string("/own.txt\0/../x", 15)}}, {}, false},
      {"dot-dot that stays inside", "read_text_file", {{"path", e + "/sub/../own.txt"}}, {}, true},
      {"missing folder, dot-dot that stays inside: create", "create_dir", {{"path", e + "/new/../made/deep"}, {"recursive", true}}, {}, true},
      {"dot-dot above the folder", "read_dir", {{"path", m + "/events/../.."}}, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto answer = call("main", c.command, c.args, c.raw);
    EXPECT_EQ(ok(answer), c.allowed) << text(answer);
  }
  EXPECT_EQ(read(root_ / "outside/file.txt"), "outside");
  // Counting the entries catches a stray file or folder under whatever name: file.txt must still
  // be the only one.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root_ / "outside"), {}), 1);
  EXPECT_FALSE(std::filesystem::exists(meetings_ / "nope")) << "a refused path made a folder on its way";
  // The path asked for was "new/../made/deep", which comes down to "made/deep" inside the folder.
  EXPECT_TRUE(std::filesystem::is_directory(meetings_ / "events/made/deep"));
  EXPECT_EQ(read(meetings_ / "events/own.txt"), "own");
  // A rename onto a file inside stays allowed: the UI's atomic writes rename a temporary file over the target.
  std::ofstream(meetings_ / "events/.own.txt.tmp") << "new";
  EXPECT_TRUE(ok(call("main", "rename", {{"from", e + "/.own.txt.tmp"}, {"to", e + "/own.txt"}})));
  EXPECT_EQ(read(meetings_ / "events/own.txt"), "new");
}

// The file handles a page leaves open are closed when its page goes (a reload or a closed window).
TEST_F(ScopesTest, APageThatGoesClosesItsFiles) {
  // The iterator holds a descriptor of its own while it counts. Both measurements include it, so
  // the differences are still exact.
  const auto open_files = [] { return std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {}); };
  const auto before = open_files();
  std::vector<nlohmann::json> handles;
  // Fifty stays below the limit of 64 that the next test reaches. The path is the same each time,
  // yet every open must take a descriptor of its own.
  for (int i = 0; i < 50; ++i) {
    const auto opened = call("main", "open", {{"path", (meetings_ / "events/audio.mp3").string()}, {"append", true}, {"create", true}});
    ASSERT_TRUE(ok(opened)) << text(opened);
    handles.emplace_back(std::get<nlohmann::ordered_json>(opened));
  }
  EXPECT_EQ(open_files(), before + 50);
  // Called on the extension itself, as no command stands for a page going away.
  files_impl_->page_gone("main");
  EXPECT_EQ(open_files(), before);
  // The old handle is now unknown, so a page loaded later cannot write through what its
  // predecessor left open.
  EXPECT_EQ(text(call("main", "write", {{"rid", handles.front()}}, std::string("x"))), "fs: no open file with that handle");
}

// A page that opens files without closing them meets a limit long before the process runs out of
// descriptors, and the application's own writes go on.
TEST_F(ScopesTest, AWindowHasAFewFilesOpenAtMost) {
  const auto path = (meetings_ / "events/audio.mp3").string();
  std::vector<nlohmann::json> handles;
  for (std::size_t i = 0; i < ext::fs::kMaxOpenFiles; ++i) {
    const auto opened = call("main", "open", {{"path", path}, {"append", true}, {"create", true}});
    ASSERT_TRUE(ok(opened)) << i << ": " << text(opened);
    handles.emplace_back(std::get<nlohmann::ordered_json>(opened));
  }
  // The number is spelled out in the message, so changing kMaxOpenFiles means changing this text
  // as well.
  EXPECT_EQ(text(call("main", "open", {{"path", path}, {"append", true}})), "fs: this window has 64 files open; close one first");
  // write_text_file keeps no handle open, so it works even with the window at its limit.
  EXPECT_TRUE(ok(call("main", "write_text_file", {{"path", (meetings_ / "events/notes.txt").string()}, {"contents", "n"}})));
  EXPECT_EQ(read(meetings_ / "events/notes.txt"), "n");
  // Closing one handle frees exactly the place that the next open needs.
  EXPECT_TRUE(ok(call("main", "close", {{"rid", handles.back()}})));
  EXPECT_TRUE(ok(call("main", "open", {{"path", path}, {"append", true}})));
}

TEST_F(ScopesTest, TheStoreCannotReachTheSetupFiles) {
  // Built on the same host, so the store answers under the same capabilities and folders as the
  // file commands.
  const auto store = ext::guarded("store", host_, std::make_shared<ext::store::StoreExtension>(
                                                     host_, std::make_shared<ext::store::Stores>(host_)));
  // Sends "set" and, only if that was accepted, "save" with the same body; the answer is that of
  // the last command sent. A refusal of "set" is therefore returned as it is.
  const auto set = [&](const std::string& file) {
    webshell::Request request;
    request.window = "main";
    request.command = "set";
    request.body = nlohmann::json{{"path", file}, {"key", "k"}, {"value", "v"}}.dump();
    webshell::Response answer = webshell::Error{"no answer"};
    store(request, [&](webshell::Response response) { answer = std::move(response); });
    request.command = "save";
    if (ok(answer)) store(request, [&](webshell::Response response) { answer = std::move(response); });
    return answer;
  };
  for (const auto* file : {"ai.json", "oauth-clients.json", "meeting-storage.json"}) {
    SCOPED_TRACE(file);
    EXPECT_EQ(text(set(file)), std::string("store: access to ") + file + " is not allowed");
    EXPECT_FALSE(std::filesystem::exists(root_ / "data" / file));
  }
  // The store may write this file in the data folder, while the first test shows the file commands
  // being refused the same write.
  EXPECT_TRUE(ok(set("panel.json")));
}

// A folder on the way that turns into a symlink while pages write: no write may land outside.
TEST_F(ScopesTest, AFolderSwappedForASymlinkMidWayIsNotFollowed) {
  const auto flip = meetings_ / "events/flip";
  std::atomic<bool> done{false};
  // Keeps turning the path from a folder into nothing, into a link to the outside folder and back.
  // A write that checks the path first and opens it afterwards could have the link slipped in
  // between.
  std::thread swapper([&] {
    while (!done) {
      // The writes interfere with these steps, for example by putting x.txt into the folder while
      // it is being removed, so single failures are expected and the loop simply goes on.
      std::error_code ignored;
      std::filesystem::create_directory(flip, ignored);
      std::filesystem::remove_all(flip, ignored);
      std::filesystem::create_directory_symlink(root_ / "outside", flip, ignored);
      std::filesystem::remove(flip, ignored);
    }
  });
  // The answers are not looked at: depending on the moment, a write may rightly succeed or fail.
  // Many rounds make it likely that some hit the switch.
  for (int i = 0; i < 2000; ++i) {
    call("main", "write_text_file", {{"path", (flip / "x.txt").string()}, {"contents", "x"}});
  }
  // Must come before the join, which would otherwise wait for a loop that never ends.
  done = true;
  swapper.join();
  EXPECT_FALSE(std::filesystem::exists(root_ / "outside/x.txt"));
}

}  // namespace
}  // namespace config
