/*
 * Runs the http, fs, store, opener and clipboard extensions through guarded(), so that a call
 * passes the window's capabilities before it reaches the extension. The fixture configures the
 * harness's host with two windows: "main", with scoped permissions, and "panel", which may only
 * emit events. Network tests talk to servers on loopback: a FeedServer answers and can stall part
 * way until it is released, a SilentServer never answers. File tests work in a temporary folder
 * and look at what is on disk afterwards, not just at the answers.
 */
#include "webshell/ext/clipboard.h"
#include "webshell/ext/fs.h"
#include "webshell/ext/http.h"
#include "webshell/ext/opener.h"
#include "webshell/ext/store.h"
#include "testing/support/temp_dir.h"

#include "webshell/ext/tests/harness.h"
#include "testing/fakes/update_feed/feed_server.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <future>
#include <stdexcept>

namespace webshell::ext {
namespace {

using capability::Capabilities;
using capability::Capability;
using capability::Permission;
using capability::Reach;
using fakes::update_feed::FeedServer;
using fakes::update_feed::Reply;
using namespace testing;

class ExtensionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(root_ / "docs/Zemly");
    Settings& settings = settings_;
    // Nothing here creates this folder, and the store test counts the files in it after a save.
    settings.folders.app_data = root_ / "data";
    settings.capabilities = Capabilities({
        Capability{"panel", "", {"panel"}, {Permission{"event", {"emit"}, {}, {}}}},
        Capability{"main",
                   "",
                   {"main"},
                   {Permission{"http", {"fetch", "fetch_read_body", "fetch_cancel"}, {}, {{"http", "127.0.0.1", ""}}},
                    Permission{"http", {"fetch", "fetch_read_body", "fetch_cancel"}, {}, {{"https", "", ""}}},
                    Permission{"opener", {"open_url"}, {}, {{"https", "", ""}}},
                    Permission{"opener", {"open_path", "reveal_item_in_dir"}, {{root_ / "docs/Zemly", Reach::Below}}, {}},
                    Permission{"store", {"get", "set", "save", "entries", "delete"}, {}, {}},
                    Permission{"clipboard", {"write_text"}, {}, {}},
                    Permission{"fs", {"write_text_file"}, {{root_ / "docs/Zemly", Reach::Below}}, {}},
                    Permission{"fs", {"read_dir"}, {{root_ / "docs/Zemly", Reach::ItselfAndBelow}}, {}}}},
    });
    // settings_ stays a member because one test configures a second Host with the same values.
    harness_.host()->configure(settings);
  }

  // Makes a new Http at each call, so a test keeps one handler for a fetch and for the read or
  // cancel that names its id.
  CommandHandler http() { return guarded("http", harness_.host(), std::make_shared<http::Http>()); }

  Harness harness_;
  zemly::testing::TempDir temp_{"zemly-ext"};
  // Initialised from temp_, so it has to be declared after it.
  const std::filesystem::path root_ = temp_.path();
  Settings settings_;
};

// A loopback server that takes connections and never answers.
class SilentServer {
 public:
  SilentServer() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    // The port is left at zero, so the kernel picks a free one, which getsockname then reports.
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // The kernel completes connections up to the backlog without an accept, so the 16 fetches of a
    // test connect and then wait for an answer that never comes.
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd_, 64) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      throw std::runtime_error("cannot listen on loopback");
    }
    port_ = ntohs(address.sin_port);
  }
  ~SilentServer() { ::close(fd_); }
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;
  // The numeric address is what the "main" window's scope names; "localhost" would not match it.
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_;
  int port_ = 0;
};

TEST_F(ExtensionsTest, HttpReachesLoopbackAndRefusesClearTextElsewhere) {
  FeedServer server;
  Reply hello;
  hello.body = "hello";
  hello.content_type = "text/plain";
  server.route("/hello", hello);
  Reply away;
  // A redirect from an allowed address to one outside the scope, to show that the target of a
  // redirect is checked as well.
  away.status = 302;
  away.headers = {{"Location", "http://example.com/stolen"}};
  server.route("/away", away);
  const auto handler = http();

  // The request body is "ping" here, so the arguments travel beside it and not in it.
  const auto answer = harness_.call(
      handler, raw_request("main", "fetch", {{"rid", "1"}, {"method", "POST"}, {"url", server.base() + "/hello"},
                                             {"headers", nlohmann::json::array({nlohmann::json::array({"X-Test", "yes"})})}}, "ping"));
  ASSERT_FALSE(failed(answer)) << error_text(answer);
  EXPECT_EQ(json_of(answer)["status"], 200);
  EXPECT_EQ(server.seen("/hello").at(0).headers.at("x-test"), "yes");
  // fetch answers with the status; the body is collected by a second command under the same id.
  EXPECT_EQ(bytes_of(harness_.call(handler, json_request("main", "fetch_read_body", {{"rid", "1"}}))), "hello");

  struct Case {
    const char* window;
    std::string url;
    const char* error;
  } cases[] = {
      {"main", "http://example.com/", "the address is not allowed"},
      {"main", "http://10.0.0.1:8080/", "the address is not allowed"},
      {"main", "file:///etc/passwd", "the address is not allowed"},
      {"main", server.base() + "/away", "the address is not allowed: http://example.com/stolen"},
      {"panel", server.base() + "/hello", "http|fetch is not allowed in the window \"panel\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    // The redirect row expects the error to name the target and not the address that was asked
    // for. The panel's row is refused for want of a permission, whatever the address.
    const auto refused = harness_.call(handler, json_request(c.window, "fetch", {{"rid", "r"}, {"url", c.url}}));
    EXPECT_NE(error_text(refused).find(c.error), std::string::npos) << error_text(refused);
  }
  // One request is the POST above; a second would mean that the panel was refused only after its
  // request had gone out.
  EXPECT_EQ(server.seen("/hello").size(), 1u) << "the panel's request reached the server";
}

TEST_F(ExtensionsTest, HttpCancelEndsARunningFetch) {
  FeedServer server;
  Reply slow;
  slow.body = std::string(100'000, 'x');
  slow.stall_after = 10;
  server.route("/slow", slow);
  const auto handler = http();
  auto running = harness_.start_call(handler, json_request("main", "fetch", {{"rid", "slow"}, {"url", server.base() + "/slow"}}));
  // Makes sure that the fetch is under way, so the cancel meets a running request and not one yet
  // to start.
  server.wait_until_stalled();
  EXPECT_FALSE(failed(harness_.call(handler, json_request("main", "fetch_cancel", {{"rid", "slow"}}))));
  const auto answer = running.get();
  // Released only after the fetch has ended, so the cancel and not a completed body must have
  // ended it.
  server.release();
  EXPECT_EQ(error_text(answer), "http: cancelled");
}

TEST_F(ExtensionsTest, FetchesThatNeverAnswerLeaveFileWorkAlone) {
  SilentServer silent;
  // The application's blocking pool has a few threads, as the runtime's has.
  workers::Workers pool(4, "test-blocking");
  // Both extensions run on a Host that posts its blocking jobs to this pool. The job poster holds
  // the pool by reference, so the pool is declared first and outlives the Host.
  const auto host = std::make_shared<Host>([&pool](std::function<void()> job) { pool.post(std::move(job)); });
  host->configure(settings_);
  const auto fetches = guarded("http", host, std::make_shared<http::Http>());
  const auto files = guarded("fs", host, std::make_shared<fs::Files>(host));
  std::vector<std::future<Response>> running;
  // Four times as many fetches as threads: if each held a thread while it waited, none would be
  // left for the file write.
  for (int i = 0; i < 16; ++i) {
    running.push_back(harness_.start_call(fetches, json_request("main", "fetch", {{"rid", std::to_string(i)}, {"url", silent.base() + "/"}})));
  }
  auto written = harness_.start_call(
      files, json_request("main", "write_text_file", {{"path", (root_ / "docs/Zemly/transcript.txt").string()}, {"contents", "t"}}));
  // Taken before the cancels, which would free held threads and hide the wait.
  const auto status = written.wait_for(std::chrono::seconds(60));
  // The fetches are cancelled and collected before the assertion on the write, so a failure there
  // does not return with requests still hanging.
  for (int i = 0; i < 16; ++i) harness_.call(fetches, json_request("main", "fetch_cancel", {{"rid", std::to_string(i)}}));
  for (auto& fetch : running) EXPECT_EQ(error_text(fetch.get()), "http: cancelled");
  ASSERT_EQ(status, std::future_status::ready) << "the file write waited behind the network";
  EXPECT_FALSE(failed(written.get()));
}

TEST_F(ExtensionsTest, FetchesThatNeverAnswerLeaveOtherServersAlone) {
  SilentServer silent;
  FeedServer server;
  Reply hello;
  hello.body = "hello";
  server.route("/hello", hello);
  const auto handler = http();
  std::vector<std::future<Response>> hung;
  // All go through the handler that serves the working fetch below, so anything that lets only a
  // few requests run at once would show as a wait.
  for (int i = 0; i < 16; ++i) {
    hung.push_back(harness_.start_call(handler, json_request("main", "fetch", {{"rid", std::to_string(i)}, {"url", silent.base() + "/"}})));
  }
  auto answered = harness_.start_call(handler, json_request("main", "fetch", {{"rid", "other"}, {"url", server.base() + "/hello"}}));
  // Well short of the 60 s after which a stalled fetch ends by itself.
  const auto status = answered.wait_for(std::chrono::seconds(30));
  // Cancelled before the assertion, as in the test above, so a failure leaves no fetch running.
  for (int i = 0; i < 16; ++i) harness_.call(handler, json_request("main", "fetch_cancel", {{"rid", std::to_string(i)}}));
  for (auto& fetch : hung) EXPECT_EQ(error_text(fetch.get()), "http: cancelled");
  ASSERT_EQ(status, std::future_status::ready) << "the fetch to a working server waited behind one that never answers";
  EXPECT_FALSE(failed(answered.get()));
  EXPECT_EQ(bytes_of(harness_.call(handler, json_request("main", "fetch_read_body", {{"rid", "other"}}))), "hello");
}

TEST_F(ExtensionsTest, FetchBodiesAreCappedAndHandedOutOnlyWhenComplete) {
  FeedServer server;
  Reply big;
  big.body = std::string(5000, 'x');
  server.route("/big", big);
  Reply slow;
  slow.body = std::string(100'000, 'y');
  slow.stall_after = 10;
  server.route("/slow", slow);
  http::Limits limits;
  // The body of 5,000 bytes is well over this cap; the default limits used further down let
  // 100,000 bytes through.
  limits.max_body = 1000;
  const auto capped = guarded("http", harness_.host(), std::make_shared<http::Http>(limits));
  EXPECT_EQ(error_text(harness_.call(capped, json_request("main", "fetch", {{"rid", "big"}, {"url", server.base() + "/big"}}))),
            "http: the answer is larger than 1000 bytes");

  const auto handler = http();
  auto running = harness_.start_call(handler, json_request("main", "fetch", {{"rid", "slow"}, {"url", server.base() + "/slow"}}));
  server.wait_until_stalled();
  // While the body is still arriving, a read finds nothing under the id, so the page cannot take
  // part of an answer for the whole.
  EXPECT_EQ(error_text(harness_.call(handler, json_request("main", "fetch_read_body", {{"rid", "slow"}}))),
            "http: no answer waits under that request id");
  server.release();
  ASSERT_FALSE(failed(running.get()));
  // Once the fetch has ended, the same read gives all 100,000 bytes.
  EXPECT_EQ(bytes_of(harness_.call(handler, json_request("main", "fetch_read_body", {{"rid", "slow"}}))), slow.body);
}

// A page that cancels a fetch and uses its id again keeps the new fetch's answer when the old one ends.
TEST_F(ExtensionsTest, AnIdUsedAgainAfterACancelKeepsItsNewAnswer) {
  SilentServer silent;
  FeedServer server;
  Reply held;
  held.body = "the second answer";
  held.chunk = 4;
  held.stall_after = 4;
  server.route("/held", held);
  const auto handler = http();
  auto first = harness_.start_call(handler, json_request("main", "fetch", {{"rid", "a"}, {"url", silent.base() + "/"}}));
  // The id is free again as soon as the cancel has answered; the first fetch may still be winding
  // down when the second one starts.
  EXPECT_FALSE(failed(harness_.call(handler, json_request("main", "fetch_cancel", {{"rid", "a"}}))));
  auto second = harness_.start_call(handler, json_request("main", "fetch", {{"rid", "a"}, {"url", server.base() + "/held"}}));
  server.wait_until_stalled();
  // The old fetch is seen to end while the new one is stalled under the same id. If its clean-up
  // removed whatever stood under "a", the read at the end would find nothing.
  EXPECT_EQ(error_text(first.get()), "http: cancelled");
  server.release();
  ASSERT_FALSE(failed(second.get()));
  EXPECT_EQ(bytes_of(harness_.call(handler, json_request("main", "fetch_read_body", {{"rid", "a"}}))), held.body);
}

// While it lives, no file of this process grows beyond `bytes`: a write that crosses the limit
// writes what fits and then fails, as a write does on a disk that fills up.
class FileSizeLimit {
 public:
  // SIGXFSZ ends the process by default; ignored, it lets the write return an error that the code
  // under test can handle.
  explicit FileSizeLimit(rlim_t bytes) : ignored_(std::signal(SIGXFSZ, SIG_IGN)) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    // Only the soft limit is lowered, since a process without privileges could not raise the hard
    // limit again.
    const rlimit limit{bytes, saved_.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  // The limit goes back first: with the signal's old handling restored while the limit still held,
  // a large write could end the process.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, ignored_);
  }
  // A copy would restore the limit and the signal a second time, at a moment of its own.
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  void (*ignored_)(int);
};

TEST_F(ExtensionsTest, AWriteThatFailsPartWayLeavesNothingOfItself) {
  const auto files = guarded("fs", harness_.host(), std::make_shared<fs::Files>(harness_.host()));
  const auto write = [&](const std::string& name, const std::string& contents, bool append) {
    const auto path = (root_ / "docs/Zemly" / name).string();
    return harness_.call(files, json_request("main", "write_text_file", {{"path", path}, {"contents", contents}, {"append", append}}));
  };
  const auto text = [&](const std::string& name) {
    std::ifstream in(root_ / "docs/Zemly" / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  // Appending to a file that does not exist yet creates it.
  ASSERT_FALSE(failed(write("audio.mp3", "head", true)));
  const auto written_at = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
  // Set an hour back, so that a failed append that touched the file's time cannot go unnoticed.
  std::filesystem::last_write_time(root_ / "docs/Zemly/audio.mp3", written_at);
  {
    // Holds for this block only; the append after it has to succeed.
    const FileSizeLimit limit(8192);
    // Larger than the limit by itself, so both writes fail after part of the text has been
    // written.
    const std::string big(10'000, 'x');
    EXPECT_NE(error_text(write("audio.mp3", big, true)), "");
    EXPECT_NE(error_text(write("notes.txt.tmp", big, false)), "");
  }
  // The append took back the 8,188 bytes that fitted; the new file is not left behind, empty or torn.
  EXPECT_FALSE(std::filesystem::exists(root_ / "docs/Zemly/notes.txt.tmp"));
  ASSERT_EQ(std::filesystem::file_size(root_ / "docs/Zemly/audio.mp3"), 4u);
  // Nor does it count as a change of the file: its time is the time of what it holds.
  EXPECT_EQ(std::filesystem::last_write_time(root_ / "docs/Zemly/audio.mp3"), written_at);
  ASSERT_FALSE(failed(write("audio.mp3", "tail", true)));
  // Eight bytes with nothing between the two words: the later append landed right behind "head".
  EXPECT_EQ(text("audio.mp3"), "headtail");
}

// A piece a failed write left behind (its take-back failed too) is written over by the write "at"
// the length its writer knows: the file holds each piece once. A file shorter than that length is
// not one the writer knows, and is left as it is.
TEST_F(ExtensionsTest, AWriteAtTheKnownLengthLandsOverATornPiece) {
  const auto files = guarded("fs", harness_.host(), std::make_shared<fs::Files>(harness_.host()));
  const auto path = root_ / "docs/Zemly/audio.mp3";
  const auto write_at = [&](const std::string& contents, std::uint64_t at) {
    return harness_.call(files, json_request("main", "write_text_file", {{"path", path.string()}, {"contents", contents}, {"at", at}}));
  };
  const auto text = [&] {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  // Position 0 is the known length of a file that does not exist yet, so this write creates it.
  ASSERT_FALSE(failed(write_at("head", 0)));
  std::ofstream(path, std::ios::app) << "ta";  // half of "tail", then the share failed
  // Lands on byte 4, over the torn "ta", and brings the file to 8 bytes; an append would have
  // given "headtatail".
  ASSERT_FALSE(failed(write_at("tail", 4)));
  ASSERT_FALSE(failed(write_at("end", 8)));
  EXPECT_EQ(text(), "headtailend");
  std::ofstream(path, std::ios::app) << "torn piece longer than the next";
  // The torn piece reaches far beyond the one byte written at 11, so the write must also cut the
  // file off behind itself, leaving 12 bytes.
  ASSERT_FALSE(failed(write_at("!", 11)));
  EXPECT_EQ(text(), "headtailend!");
  // Position 40 lies beyond the 12 bytes held; writing there would leave a gap, so the call is
  // refused and the file stays as it was.
  EXPECT_EQ(error_text(write_at("more", 40)), "fs: " + path.string() + " holds 12 bytes, not the 40 written to it");
  EXPECT_EQ(text(), "headtailend!");
  // `at` and `append` each say where the text goes, so a request with both is refused.
  EXPECT_NE(error_text(harness_.call(files, json_request("main", "write_text_file",
                                                         {{"path", path.string()}, {"contents", "x"}, {"at", 1}, {"append", true}}))),
            "");
}

// A folder keeps its identity while it is renamed; one removed and made again in its place (where
// the file system hands out its freed inode at once) is another.
TEST_F(ExtensionsTest, AFolderMadeAgainInItsPlaceIsAnotherOne) {
  const auto files = guarded("fs", harness_.host(), std::make_shared<fs::Files>(harness_.host()));
  const auto id_of = [&](const std::string& name) {
    // The id comes from the listing, as a page gets it; a name that is not listed gives an empty
    // id.
    const auto listed = json_of(harness_.call(files, json_request("main", "read_dir", {{"path", (root_ / "docs/Zemly").string()}})));
    for (const auto& entry : listed) {
      if (entry["name"] == name) return entry["id"].get<std::string>();
    }
    return std::string();
  };
  const auto meeting = root_ / "docs/Zemly/meeting";
  std::filesystem::create_directory(meeting);
  std::ofstream(meeting / "notes.txt") << "first";
  const auto first = id_of("meeting");
  // Without this check, a failed lookup would give an empty id and the final comparison would
  // prove nothing.
  ASSERT_NE(first, "");
  std::filesystem::rename(meeting, root_ / "docs/Zemly/moved");
  EXPECT_EQ(id_of("moved"), first);
  std::filesystem::remove_all(root_ / "docs/Zemly/moved");
  std::filesystem::create_directory(root_ / "docs/Zemly/moved");
  // The new folder may have the very inode number of the old one, so an id made of that number
  // alone could come out equal.
  EXPECT_NE(id_of("moved"), first);
}

TEST_F(ExtensionsTest, StoreRoundTripsThroughItsFile) {
  // Each call builds its own Stores, so a second handler shares no memory with the first and must
  // read the file.
  const auto handler = [this] {
    auto stores = std::make_shared<store::Stores>(harness_.host());
    return guarded("store", harness_.host(), std::make_shared<store::StoreExtension>(harness_.host(), stores));
  };
  const auto first = handler();
  EXPECT_FALSE(failed(harness_.call(first, json_request("main", "set", {{"path", "panel.json"}, {"key", "settings"}, {"value", {{"width", 320}}}}))));
  EXPECT_FALSE(failed(harness_.call(first, json_request("main", "save", {{"path", "panel.json"}}))));
  // The count is of folder entries: panel.json alone, its temporary file having been renamed over
  // it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root_ / "data"), {}), 1) << "temporary file left";

  const auto second = handler();  // a new process, as it were
  EXPECT_EQ(json_of(harness_.call(second, json_request("main", "get", {{"path", "panel.json"}, {"key", "settings"}}))),
            (nlohmann::json{{"width", 320}}));
  // A key that is not there answers null and is not an error.
  EXPECT_EQ(json_of(harness_.call(second, json_request("main", "get", {{"path", "panel.json"}, {"key", "none"}}))), nullptr);
  // Answers whether the key was there. The change stays in memory, as no save follows.
  EXPECT_EQ(json_of(harness_.call(second, json_request("main", "delete", {{"path", "panel.json"}, {"key", "settings"}}))), true);
  // Refused by the form of the name alone, before the disk is looked at: a slash anywhere, or the
  // parent folder.
  for (const auto* name : {"../escape.json", "/etc/passwd", "a/b.json", ".."}) {
    SCOPED_TRACE(name);
    EXPECT_NE(error_text(harness_.call(second, json_request("main", "get", {{"path", name}, {"key", "k"}}))).find("not a plain file name"),
              std::string::npos);
  }
  EXPECT_TRUE(failed(harness_.call(second, json_request("panel", "get", {{"path", "panel.json"}, {"key", "k"}}))));

  // Copying or saving a value this deep would overflow the stack of the thread that handles it.
  auto deep = json_request("main", "set", nlohmann::json::object());
  // Written out as text, so the test itself never has to hold or dump a value nested 200,000 deep.
  deep.body = R"({"path":"panel.json","key":"k","value":)" + std::string(200'000, '[') + std::string(200'000, ']') + "}";
  EXPECT_EQ(error_text(harness_.call(second, deep)), "store: the arguments are nested too deeply");
}

TEST_F(ExtensionsTest, OpenerOpensOnlyWhatTheScopeAllows) {
  std::vector<std::vector<std::string>> launched;
  std::mutex mutex;
  const auto handler = guarded("opener", harness_.host(),
                               std::make_shared<opener::Opener>([&](const std::vector<std::string>& argv, const std::atomic<bool>&) {
                                 // The handler may run the launcher on a thread other than the
                                 // test's.
                                 std::lock_guard lock(mutex);
                                 launched.push_back(argv);
                                 return common::Result<void>();
                               }));
  std::ofstream(root_ / "docs/Zemly/notes.txt") << "n";
  std::filesystem::create_symlink("/etc/passwd", root_ / "docs/Zemly/link");
  std::filesystem::create_directories(root_ / "outside");
  std::ofstream(root_ / "outside/secret.txt") << "s";
  std::filesystem::create_directory_symlink(root_ / "outside", root_ / "docs/Zemly/escape");
  // A hard link has no target to resolve: its path lies inside the scope, so something other than
  // the path has to tell that the file also lives outside.
  std::filesystem::create_hard_link(root_ / "outside/secret.txt", root_ / "docs/Zemly/hard.txt");
  const auto meetings = (root_ / "docs/Zemly").string();
  // The paths leave the scope in different ways: by "..", by a symlink to a file, and by a
  // symlinked folder behind a part that does not exist, where "nope/.." must fold away and
  // "escape" still be followed.
  struct Case {
    const char* window;
    const char* command;
    nlohmann::json args;
    bool opens;
  } cases[] = {
      {"main", "open_url", {{"url", "https://example.com/help"}}, true},
      {"main", "open_url", {{"url", "file:///etc/passwd"}}, false},
      {"main", "open_url", {{"url", "javascript:alert(1)"}}, false},
      {"main", "open_path", {{"path", meetings + "/notes.txt"}}, true},
      {"main", "open_path", {{"path", meetings + "/../../outside"}}, false},
      {"main", "open_path", {{"path", meetings + "/link"}}, false},
      {"main", "open_path", {{"path", meetings + "/nope/../escape/secret.txt"}}, false},
      {"main", "open_path", {{"path", meetings + "/hard.txt"}}, false},
      {"main", "reveal_item_in_dir", {{"path", meetings + "/../../outside"}}, false},
      {"panel", "open_url", {{"url", "https://example.com/help"}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    launched.clear();
    const auto answer = harness_.call(handler, json_request(c.window, c.command, c.args));
    EXPECT_EQ(!failed(answer), c.opens) << error_text(answer);
    // A refusal must also start nothing, which the answer alone would not show.
    EXPECT_EQ(launched.size(), c.opens ? 1u : 0u);
  }
  // The last row above was refused and the list cleared before it, so these two calls fill an
  // empty list.
  harness_.call(handler, json_request("main", "open_path", {{"path", meetings + "/./notes.txt"}}));
  harness_.call(handler, json_request("main", "reveal_item_in_dir", {{"path", meetings + "/notes.txt"}}));
  // The launcher gets the normalised path, without the "./", and revealing a file opens the folder
  // that holds it.
  EXPECT_EQ(launched,
            (std::vector<std::vector<std::string>>{{"gio", "open", meetings + "/notes.txt"}, {"gio", "open", meetings}}));

  launched.clear();
  const auto record = [&](const std::vector<std::string>& argv, const std::atomic<bool>&) {
    launched.push_back(argv);
    return common::Result<void>();
  };
  const std::atomic<bool> never{false};
  // Calls the opener directly, without capabilities: the macOS settings address for screen capture
  // is turned into the privacy page of GNOME's settings.
  ASSERT_TRUE(opener::open("x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture", record, never));
  EXPECT_EQ(launched, (std::vector<std::vector<std::string>>{{"gnome-control-center", "privacy"}}));
}

// Real launchers on PATH that give up only after a while, as `xdg-open` does when the browser it ran
// could not start: the page hears the failure whenever it comes, as it hears an immediate one.
TEST_F(ExtensionsTest, OpenerSaysALauncherFailedHoweverLateItEnds) {
  const auto bin = root_ / "bin";
  std::filesystem::create_directories(bin);
  // Both launchers are replaced, so whichever is tried, or both in turn, the outcome is a failure
  // after three seconds.
  for (const char* name : {"gio", "xdg-open"}) {
    std::ofstream(bin / name) << "#!/bin/sh\nsleep 3\nexit 4\n";
    std::filesystem::permissions(bin / name, std::filesystem::perms::owner_all);
  }
  const std::string path = std::getenv("PATH");
  // Put in front, so the scripts are found before any installed launcher; the rest of PATH stays
  // because they need `sleep`.
  setenv("PATH", (bin.string() + ":" + path).c_str(), 1);
  const auto handler = guarded("opener", harness_.host(), std::make_shared<opener::Opener>(opener::spawn_launcher()));
  const auto notes = (root_ / "docs/Zemly/notes.txt").string();
  std::ofstream(notes) << "n";
  const auto answer = harness_.call(handler, json_request("main", "open_path", {{"path", notes}}));
  // Restored before the check, so later tests in this process find the usual programs.
  setenv("PATH", path.c_str(), 1);
  EXPECT_EQ(error_text(answer), "opener: no program could open " + notes);
}

TEST_F(ExtensionsTest, ClipboardTakesTextFromTheMainWindowOnly) {
  // gtk_init_check reports a missing display by its result, where gtk_init would end the process.
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs an X display (DISPLAY)";
  const auto handler =
      guarded("clipboard", harness_.host(), std::make_shared<clipboard::Clipboard>([](std::function<void()> task) { task(); }));
  EXPECT_FALSE(failed(harness_.call(handler, json_request("main", "write_text", {{"text", "Grüße ¶ notes"}}))));
  gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "Grüße ¶ notes");
  g_free(text);
  EXPECT_EQ(error_text(harness_.call(handler, json_request("panel", "write_text", {{"text", "x"}}))),
            "clipboard|write_text is not allowed in the window \"panel\"");
}

}  // namespace
}  // namespace webshell::ext
