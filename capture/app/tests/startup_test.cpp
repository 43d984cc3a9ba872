// Starts the real program (a test build) on the test display with a private session bus, and reads
// the start-up record it keeps.

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/fakes/update_feed/feed_server.h"
#include "testing/fakes/update_feed/release.h"
#include "testing/support/child_process.h"
#include "testing/support/remove_tree.h"
#include "webshell/ext/install.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <nlohmann/json.hpp>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// WebKit under the sanitizers takes its time to come up.
constexpr auto kStartLimit = 90s;

// A file that does not exist yet gives an empty list, so callers can poll for one that a child
// process has still to write.
std::vector<std::string> read_lines(const fs::path& file) {
  std::vector<std::string> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Gives an empty string for a file that cannot be opened. The readers of /proc below depend on
// this when a process ends between being listed and being read.
std::string read_all(const fs::path& file) {
  std::ifstream in(file);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

using zemly::testing::ChildProcess;

// A child with exactly this environment; its stdout and stderr go to files.
ChildProcess::Options options_for(const std::map<std::string, std::string>& env, const fs::path& out,
                                  const fs::path& err) {
  std::vector<std::string> vars;
  for (const auto& [name, value] : env) vars.push_back(name + "=" + value);
  return {.env = std::move(vars), .only_env = true, .stdout_to = out, .stderr_to = err};
}

class Startup : public ::testing::Test {
 protected:
  // Gives each test a folder tree and a session bus of its own, then collects in env_ the whole
  // environment for the programs it starts. The tests change or extend env_ afterwards.
  void SetUp() override {
    const char* display = std::getenv("DISPLAY");
    ASSERT_TRUE(display && *display) << "needs an X display: run under scripts/testenv run --x11";
    // The process id and the test's name keep runs side by side apart. An earlier run may have had
    // the same id, so leftovers are removed before the folders are made.
    root_ = fs::temp_directory_path() / ("zemly-startup-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    for (const char* dir : {"data", "config", "cache", "run"}) fs::create_directories(root_ / dir);
    // The XDG rules ask for a runtime folder that only its owner can reach.
    fs::permissions(root_ / "run", fs::perms::owner_all);

    // A bus of our own: the application is single-instance per session bus, and other tests may run one.
    bus_.emplace(std::vector<std::string>{"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile",
                                          "--print-address=1"},
                 options_for({{"PATH", "/usr/bin:/bin"}}, root_ / "bus", root_ / "bus.err"));
    // The daemon prints its address on descriptor 1, which goes to a file, so the file is polled
    // until a first line appears. After 10 seconds the test fails with what the daemon wrote to
    // stderr.
    for (auto end = std::chrono::steady_clock::now() + 10s; bus_address_.empty();) {
      ASSERT_LT(std::chrono::steady_clock::now(), end) << "dbus-daemon did not start: " << read_all(root_ / "bus.err");
      std::this_thread::sleep_for(20ms);
      const auto lines = read_lines(root_ / "bus");
      if (!lines.empty()) bus_address_ = lines.front();
    }

    // The children get nothing but these variables. The display comes from the caller, HOME and
    // PATH have fallbacks, and the XDG folders point into root_, so the program does not read or
    // change the user's own data.
    env_ = {{"DISPLAY", display},
            {"HOME", std::getenv("HOME") ? std::getenv("HOME") : root_.string()},
            {"PATH", std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"},
            {"DBUS_SESSION_BUS_ADDRESS", bus_address_},
            {"XDG_DATA_HOME", (root_ / "data").string()},
            {"XDG_CONFIG_HOME", (root_ / "config").string()},
            {"XDG_CACHE_HOME", (root_ / "cache").string()},
            {"XDG_RUNTIME_DIR", (root_ / "run").string()},
            {"ASAN_OPTIONS", "detect_leaks=0"},
            {"ZEMLY_TEST_STARTUP_TRACE", trace_file().string()}};
  }

  void TearDown() override {
    // The bus is given up before the tree is removed, because its output files lie in it.
    bus_.reset();
    const auto error = zemly::testing::remove_tree(root_);
    EXPECT_FALSE(error) << root_ << ": " << error.message();
  }

  fs::path trace_file() const { return root_ / "trace"; }
  fs::path err_file() const { return root_ / "stderr"; }

  std::unique_ptr<ChildProcess> start(const std::map<std::string, std::string>& extra = {},
                                     const fs::path& program = ZEMLY_CAPTURE_PATH) {
    auto env = env_;
    // Entries in extra replace those of env_, which is how a test sends a second program's record
    // to another file. env_ itself stays unchanged.
    for (const auto& [name, value] : extra) env[name] = value;
    return std::make_unique<ChildProcess>(std::vector<std::string>{program.string()},
                                          options_for(env, root_ / "stdout", err_file()));
  }

  // Waits until the application's start-up record holds this line.
  bool wait_for_step(ChildProcess& app, const std::string& step, const fs::path& trace) {
    // Polls the record every 50 ms for a line equal to step, not merely containing it. A process
    // that has already ended stops the wait early, whatever its exit status, instead of using up
    // the full limit.
    for (auto end = std::chrono::steady_clock::now() + kStartLimit; std::chrono::steady_clock::now() < end;) {
      const auto lines = read_lines(trace);
      if (std::find(lines.begin(), lines.end(), step) != lines.end()) return true;
      if (app.wait_exit(0ms)) return false;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  // Waits until the application reports that it is fully started.
  bool wait_ready(ChildProcess& app) { return wait_for_step(app, "ready", trace_file()); }

  fs::path root_;
  std::optional<ChildProcess> bus_;
  std::string bus_address_;
  std::map<std::string, std::string> env_;
};

// The first part of the start-up record, in order. The tests compare the record line by line, so
// moving, adding or renaming a step in the program needs the same change here. These lines are
// written even when the context then fails.
const std::vector<std::string> kRegistration = {
    "state system_audio",
    "state shell",
    "state meeting locks",
    "state detect",
    "state calendar",
    "state login",
    "state ai",
    "state zemly_connect",
    "state meeting_storage",
    "state screenshot",
    "state hotkey",
    "state index",
    "extensions clipboard fs opener http store app path",
    "hook setup",
    "hook panel window events",
    "hook detect window events",
    "hook system audio window events",
    "hook meetings cut off by the main page's end",
    "hook live text window events",
    "hook commands",
};

// What follows kRegistration in a start that succeeds. "context" is the first line a failed
// context leaves out, and "ready" is the line wait_ready looks for.
const std::vector<std::string> kSetup = {
    "context",
    "setup menu",
    "setup panel",
    "setup detect",
    "setup calendar",
    "setup login",
    "setup screenshot sweep",
    "setup index",
    "setup panel listeners",
    "ready",
};

// Takes the first list by value and extends that copy, so the shared constants stay as they are
// and calls can be nested.
std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST_F(Startup, PutsEverythingInPlaceInOrderAndExitsThroughTheExitEventOnSigterm) {
  const fs::path temp = root_ / "data" / "com.vostrane.zemly.kest" / "screenshot-tmp";
  // The stray file and the folder have to be there before the program starts, since the sweep is
  // one of the steps before "ready". The file must go and the folder must stay.
  fs::create_directories(temp / "kept");
  std::ofstream(temp / "left-over.png") << "png";

  auto app = start();
  ASSERT_TRUE(wait_ready(*app)) << read_all(err_file());
  EXPECT_FALSE(fs::exists(temp / "left-over.png"));
  EXPECT_TRUE(fs::exists(temp / "kept"));

  ASSERT_EQ(::kill(app->pid(), SIGTERM), 0);
  // Status 0 shows that the signal was handled: a process killed by SIGTERM itself would not exit
  // normally. The "exit 0" line in the record confirms that it left through the exit event.
  EXPECT_EQ(app->wait_exit(30s), 0) << read_all(err_file());
  EXPECT_EQ(read_lines(trace_file()), concat(concat(kRegistration, kSetup), {"exit 0"}));
}

TEST_F(Startup, QuitAppAnswersNullAndExitsWithZeroThroughTheEventLoop) {
  auto app = start({{"ZEMLY_TEST_COMMAND", "quit_app"}});
  // There is no wait for "ready" here, because the program ends by itself once the command is
  // answered. The complete record is read afterwards.
  EXPECT_EQ(app->wait_exit(kStartLimit), 0) << read_all(err_file());
  EXPECT_EQ(read_lines(trace_file()), concat(concat(kRegistration, kSetup), {"answer null", "exit 0"}));
}

TEST_F(Startup, ACardWindowThatCannotBeBuiltLeavesTheApplicationRunning) {
  auto app = start({{"ZEMLY_TEST_FAIL_CARD_WINDOW", "1"}});
  ASSERT_TRUE(wait_ready(*app)) << read_all(err_file());
  EXPECT_NE(read_all(err_file()).find("meeting detection: the card window could not be created: "
                                      "the test asked the card window to fail\n"),
            std::string::npos)
      << read_all(err_file());
  // The record is the same as in an ordinary start: the failure shows on stderr alone and the
  // steps after it still run.
  EXPECT_EQ(read_lines(trace_file()), concat(kRegistration, kSetup));

  ::kill(app->pid(), SIGTERM);
  EXPECT_EQ(app->wait_exit(30s), 0);
}

TEST_F(Startup, ASecondLaunchBringsTheFirstForwardAndEnds) {
  auto first = start();
  ASSERT_TRUE(wait_ready(*first)) << read_all(err_file());

  // The second program writes to a record of its own, so that the first one's file holds only what
  // the first one did.
  auto second = start({{"ZEMLY_TEST_STARTUP_TRACE", (root_ / "second-trace").string()}});
  EXPECT_EQ(second->wait_exit(kStartLimit), 0);
  // The second process may have ended before the first has recorded the request, so its "reopen"
  // line is waited for. back() is valid because "ready" is already in the file.
  for (auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;) {
    if (read_lines(trace_file()).back() == "reopen") break;
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(read_lines(trace_file()), concat(concat(kRegistration, kSetup), {"reopen"}));
  // wait_exit gives no value while the process runs, so an empty answer after 0 ms means that the
  // first instance is still there.
  EXPECT_FALSE(first->wait_exit(0ms).has_value()) << "the first instance ended";

  ::kill(first->pid(), SIGTERM);
  EXPECT_EQ(first->wait_exit(30s), 0);
}

TEST_F(Startup, AFailedContextEndsTheProcessWithStatus101) {
  auto app = start({{"ZEMLY_TEST_FAIL_CONTEXT", "1"}});
  EXPECT_EQ(app->wait_exit(kStartLimit), 101);
  // The record stops right before "context", so no setup step ran.
  EXPECT_EQ(read_lines(trace_file()), kRegistration);
  const auto errors = read_lines(err_file());
  ASSERT_FALSE(errors.empty());
  EXPECT_NE(errors.back().find("context"), std::string::npos) << errors.back();
}

TEST_F(Startup, WithoutADisplayItSaysSoInOneLineAndFails) {
  // The child's environment holds only what env_ lists, and WAYLAND_DISPLAY was not in it, so this
  // leaves no display of either kind.
  env_.erase("DISPLAY");
  auto app = start();
  const auto status = app->wait_exit(30s);
  ASSERT_TRUE(status.has_value());
  EXPECT_NE(*status, 0);
  EXPECT_EQ(read_all(err_file()), "zemly-capture: cannot open a display: set DISPLAY (X11) or WAYLAND_DISPLAY\n");
  // The program gives up before its first recorded step, so not even an empty record is made.
  EXPECT_FALSE(fs::exists(trace_file()));
}

}  // namespace

namespace {

// The processes whose parent is `parent`.
std::vector<pid_t> children_of(pid_t parent) {
  std::vector<pid_t> children;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    // In /proc the folders named by digits alone are the processes; the other entries are skipped.
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    const auto stat = read_all(entry.path() / "stat");
    // The process name stands in parentheses and may hold spaces or parentheses itself, so the
    // fields are counted from the last one. For "12 (a) b) S 7" the text two places after it is "S
    // 7": state S, parent 7.
    const auto after_name = stat.rfind(')');
    if (after_name == std::string::npos) continue;
    std::istringstream fields(stat.substr(after_name + 2));
    std::string state;
    pid_t ppid = 0;
    // Zombies are left out: they have ended and merely wait for their parent to collect them.
    if (fields >> state >> ppid && ppid == parent && state != "Z") children.push_back(std::stoi(name));
  }
  return children;
}

// Looks at the process at least once, so a limit of 0 ms asks whether it has ended by now. A
// missing stat file counts as ended, and so does state Z, since a zombie no longer runs anything.
bool gone(pid_t pid, std::chrono::milliseconds within) {
  for (auto end = std::chrono::steady_clock::now() + within;; std::this_thread::sleep_for(20ms)) {
    const auto stat = read_all(fs::path("/proc") / std::to_string(pid) / "stat");
    const auto after_name = stat.rfind(')');
    if (stat.empty() || (after_name != std::string::npos && stat.compare(after_name + 2, 1, "Z") == 0)) return true;
    if (std::chrono::steady_clock::now() > end) return false;
  }
}

// Whether a top-level window of the process answers the desktop's ping (_NET_WM_PING, as window
// managers send to tell a frozen application) within the limit: only a running loop answers.
bool window_answers_ping(pid_t pid, std::chrono::milliseconds limit) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  const Window root = DefaultRootWindow(display);
  const Atom pid_atom = XInternAtom(display, "_NET_WM_PID", False);
  const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
  const Atom ping = XInternAtom(display, "_NET_WM_PING", False);
  // A client answers a ping by sending the message back to the root window. Without this selection
  // the answer would not be delivered to this connection.
  XSelectInput(display, root, SubstructureNotifyMask);
  Window unused = 0;
  Window* windows = nullptr;
  unsigned count = 0;
  // Lists only the direct children of the root, which is where top-level windows are when no
  // window manager has put them into frames.
  XQueryTree(display, root, &unused, &unused, &windows, &count);
  std::vector<Window> own;
  for (unsigned i = 0; i < count; ++i) {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, left = 0;
    unsigned char* value = nullptr;
    if (XGetWindowProperty(display, windows[i], pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &left,
                           &value) == Success && value) {
      // Xlib hands back a 32-bit property as an array of unsigned long, whatever the size of long,
      // so the value has to be read through that type.
      if (items == 1 && *reinterpret_cast<unsigned long*>(value) == static_cast<unsigned long>(pid)) own.push_back(windows[i]);
      XFree(value);
    }
  }
  if (windows) XFree(windows);
  bool answered = false;
  if (!own.empty()) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = own.front();
    event.xclient.message_type = protocols;
    event.xclient.format = 32;
    // The ping carries the protocol's atom, a timestamp and the window. The value 4242 stands in
    // the timestamp's place as a mark by which the answer is recognised.
    event.xclient.data.l[0] = static_cast<long>(ping);
    event.xclient.data.l[1] = 4242;
    event.xclient.data.l[2] = static_cast<long>(own.front());
    // With an empty event mask the server delivers the event to the client that created the
    // window. The request is only buffered until XFlush sends it.
    XSendEvent(display, own.front(), False, NoEventMask, &event);
    XFlush(display);
    for (auto end = std::chrono::steady_clock::now() + limit; !answered && std::chrono::steady_clock::now() < end;) {
      // XNextEvent blocks when nothing has arrived, so it is called only while XPending reports
      // events; otherwise a frozen application would hold the test beyond its limit.
      while (!answered && XPending(display)) {
        XEvent got{};
        XNextEvent(display, &got);
        // The root also reports windows being made, moved and closed, so other events are passed
        // over until one matches the ping's type, atom and mark.
        answered = got.type == ClientMessage && got.xclient.message_type == protocols &&
                   got.xclient.data.l[0] == static_cast<long>(ping) && got.xclient.data.l[1] == 4242;
      }
      std::this_thread::sleep_for(20ms);
    }
  }
  XCloseDisplay(display);
  return answered;
}

// The real program in a folder of its own, as installed, with an update feed offering a signed
// release 2.0.0 whose program hangs at start.
class UpdateApp : public Startup {
 protected:
  void SetUp() override {
    Startup::SetUp();
    // An ASSERT in the base SetUp leaves only that function. Without this check the rest would go
    // on without a display or a bus.
    if (HasFatalFailure()) return;
    folder_ = root_ / "bin";
    program_ = folder_ / "zemly-capture";
    fs::create_directories(folder_);
    const fs::path built = fs::path(ZEMLY_CAPTURE_PATH).parent_path();
    std::error_code linked;
    // A hard link cannot cross file systems, in which case the program is copied. That is why the
    // check after a rollback accepts either the same file or the same bytes.
    fs::create_hard_link(ZEMLY_CAPTURE_PATH, program_, linked);
    if (linked) fs::copy_file(ZEMLY_CAPTURE_PATH, program_);
    for (const char* beside : {"webshell-web", "zemly-index", "zemly-capture-helper"}) {
      if (fs::exists(built / beside)) fs::create_symlink(built / beside, folder_ / beside);
    }
    // The release's program replaces its shell by "sleep 600", so it neither comes up nor ends.
    // Its command line is also what the tests later recognise it by.
    const auto archive = fakes::update_feed::make_tar_gz({{"zemly-capture", "#!/bin/sh\nexec sleep 600\n"},
                                                          {"zemly-capture-helper", "#!/bin/sh\n"},
                                                          {"zemly-index", "#!/bin/sh\n"}});
    fakes::update_feed::Reply feed;
    // The signature covers the archive together with a comment line naming the same version as the
    // feed, so the two have to be changed together. The download's address comes from the local
    // server.
    feed.body = nlohmann::json{{"version", "2.0.0"},
                               {"notes", nullptr},
                               {"url", feed_.base() + "/release.tar.gz"},
                               {"signature", keys_.sign(archive, "timestamp:1700000000\tversion:2.0.0")}}
                    .dump();
    feed_.route("/feed.json", feed);
    fakes::update_feed::Reply release;
    release.body = archive;
    release.content_type = "application/gzip";
    feed_.route("/release.tar.gz", release);
    // Put into env_ rather than passed to one start, so each program the test launches sees the
    // same feed and key. env_ is filled by the base SetUp, which has to run first.
    env_["ZEMLY_TEST_UPDATE_FEED"] = feed_.base() + "/feed.json";
    env_["ZEMLY_TEST_UPDATE_PUBKEY"] = keys_.public_key_base64();
  }

  // The installed program, told to send one command once it is up.
  std::unique_ptr<ChildProcess> start_installed(const std::string& command, const fs::path& trace) {
    // Both update commands take the same two arguments, so one body serves check_update and
    // apply_update.
    return start({{"ZEMLY_TEST_COMMAND", command},
                  {"ZEMLY_TEST_COMMAND_BODY", R"({"baseUrl":"","token":""})"},
                  {"ZEMLY_TEST_STARTUP_TRACE", trace.string()}},
                 program_);
  }

  // Presses Update and waits until the application has ended its loop and started the new version,
  // which hangs; answers that program's process.
  pid_t update_into_the_hanging_release(ChildProcess& app) {
    // "exit 0" is recorded when the loop ends, but the process lives on while it waits for the new
    // version. Its children can therefore still be looked up by its process id.
    EXPECT_TRUE(wait_for_step(app, "exit 0", trace_file())) << read_all(err_file());
    for (auto end = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < end;
         std::this_thread::sleep_for(50ms)) {
      for (const pid_t child : children_of(app.pid())) {
        // The arguments in cmdline are separated by NUL bytes. The NUL is added as a character
        // because a string literal would be cut off at it. Until the script has reached its exec
        // the command line is still the shell's, so the search is repeated.
        if (read_all(fs::path("/proc") / std::to_string(child) / "cmdline").starts_with(std::string("sleep") + '\0' + "600")) {
          return child;
        }
      }
    }
    ADD_FAILURE() << "the new version was not started: " << read_all(err_file());
    // No child has process id 0, so callers assert on it before they use the value in a signal or
    // a wait.
    return 0;
  }

  // The folder holds the version that worked, and remembers the one that failed.
  void expect_rolled_back() {
    // Checks the installed program first, then the traces of the update: no new program left
    // beside it, no version pending, and 2.0.0 noted as failed.
    EXPECT_TRUE(fs::equivalent(program_, ZEMLY_CAPTURE_PATH) || read_all(program_) == read_all(ZEMLY_CAPTURE_PATH));
    EXPECT_FALSE(fs::exists(webshell::ext::install::next_program(folder_, "zemly-capture")));
    EXPECT_EQ(webshell::ext::install::pending_version(folder_), std::nullopt);
    EXPECT_EQ(webshell::ext::install::failed_version(folder_), "2.0.0");
  }

  fakes::update_feed::ReleaseKeys keys_;
  fakes::update_feed::FeedServer feed_;
  fs::path folder_;
  fs::path program_;
};

}  // namespace

namespace {

// While the new version starts, the old window goes on answering, and ending the application then
// ends the new version too and rolls the update back.
TEST_F(UpdateApp, WhileTheNewVersionStartsTheWindowAnswersAndSigtermEndsTheUpdate) {
  auto app = start_installed("apply_update", trace_file());
  const pid_t hanging = update_into_the_hanging_release(*app);
  ASSERT_NE(hanging, 0);
  // The loop has already recorded its exit at this point, so an answer shows that window events
  // are still handled during the wait.
  EXPECT_TRUE(window_answers_ping(app->pid(), 5s)) << "the window is frozen while the new version starts";

  ASSERT_EQ(::kill(app->pid(), SIGTERM), 0);
  const auto status = app->wait_exit(15s);
  ASSERT_TRUE(status.has_value()) << "SIGTERM was not honoured while the new version started";
  // Status 1 sets an update that was broken off apart from an ordinary end by SIGTERM, which gives
  // 0.
  EXPECT_EQ(*status, 1) << read_all(err_file());
  // No time is allowed: the new version has to be ended before the old process itself exits.
  EXPECT_TRUE(gone(hanging, 0ms)) << "the new version still runs";
  expect_rolled_back();
}

// A new version that comes up makes the update final: it takes the installed program's place, and
// later starts keep it.
TEST_F(UpdateApp, ANewVersionThatComesUpMakesTheUpdateFinal) {
  const auto archive = root_ / "release.tar.gz";
  std::ofstream(archive, std::ios::binary) << fakes::update_feed::make_tar_gz(
      {{"zemly-capture", "stand-in"}, {"zemly-capture-helper", "#!/bin/sh\n"}, {"zemly-index", "#!/bin/sh\n"}});
  namespace install = webshell::ext::install;
  // install answers with an error that is false on success. It leaves the new program beside the
  // installed one, with 2.0.0 pending.
  ASSERT_FALSE(install::install(archive, folder_, {"zemly-capture", "zemly-capture-helper", "zemly-index"}, "2.0.0",
                                install::system_file_system()));
  // The new version is this build, where the restart starts it; the installed one stands in for an
  // older version.
  const auto next = install::next_program(folder_, "zemly-capture");
  fs::remove(next);
  fs::create_hard_link(ZEMLY_CAPTURE_PATH, next);
  // program_ may be a hard link to the built program. Writing through it would overwrite the build
  // itself, so the name is removed and a new file is made.
  fs::remove(program_);
  std::ofstream(program_) << "#!/bin/sh\nexit 3\n";

  auto app = start({{"ZEMLY_TEST_STARTUP_TRACE", trace_file().string()}}, next);
  ASSERT_TRUE(wait_ready(*app)) << read_all(err_file());
  EXPECT_EQ(install::pending_version(folder_), std::nullopt);
  // The script that stood here is gone and the name now leads to the same file as the build. The
  // new program was thus moved or linked into place, not copied.
  EXPECT_TRUE(fs::equivalent(program_, ZEMLY_CAPTURE_PATH));
  EXPECT_FALSE(fs::exists(next));
  app->signal(SIGTERM);
  EXPECT_EQ(app->wait_exit(30s), 0);

  // The earlier record already holds a "ready" line, so this start needs a record of its own for
  // the wait to mean anything.
  auto later = start({{"ZEMLY_TEST_STARTUP_TRACE", (root_ / "later-trace").string()}}, program_);
  ASSERT_TRUE(wait_for_step(*later, "ready", root_ / "later-trace")) << read_all(err_file());
  EXPECT_EQ(read_all(err_file()).find("rolled back"), std::string::npos) << read_all(err_file());
  EXPECT_TRUE(fs::equivalent(program_, ZEMLY_CAPTURE_PATH));
  later->signal(SIGTERM);
  EXPECT_EQ(later->wait_exit(30s), 0);
}

// A process killed while its new version starts leaves no hung program behind, and the next start
// by hand rolls the update back and says that it failed; the version is not offered as new again,
// after any number of starts.
TEST_F(UpdateApp, AStartAfterTheWaitingProcessWasKilledRollsBackAndTheVersionStaysFailed) {
  auto app = start_installed("apply_update", trace_file());
  const pid_t hanging = update_into_the_hanging_release(*app);
  ASSERT_NE(hanging, 0);
  // SIGKILL cannot be caught, so the process has no chance to end its child or undo the update.
  // Both must come about without it.
  app->signal(SIGKILL);
  app->wait_exit(10s);
  // Some seconds are allowed here, since the killed process can no longer wait for the new version
  // to end.
  EXPECT_TRUE(gone(hanging, 5s)) << "the new version was left running";

  // This must equal a whole line of the record, with the keys in alphabetical order. The null
  // notes are those of the feed.
  const std::string failed = R"(answer {"failed":true,"notes":null,"version":"2.0.0"})";
  const std::string says = "updater: the update to 2.0.0 did not come up and was rolled back\n";
  struct Start {
    const char* name;
    bool rolls_back;  // the first start finds the update unconfirmed; the next one finds it failed
  } starts[] = {{"by-hand", true}, {"again", false}};
  // Both starts must answer that 2.0.0 failed and find the folder rolled back. Only the first
  // prints the message, because it does the rollback and the second finds it done.
  for (const auto& start : starts) {
    SCOPED_TRACE(start.name);
    const auto trace = root_ / (std::string(start.name) + "-trace");
    auto again = start_installed("check_update", trace);
    ASSERT_TRUE(wait_for_step(*again, failed, trace))
        << ::testing::PrintToString(read_lines(trace)) << read_all(err_file());
    // Compares presence with the expected value, so the second start fails if it reports a
    // rollback again, just as the first fails if it stays silent.
    EXPECT_EQ(read_all(err_file()).find(says) != std::string::npos, start.rolls_back) << read_all(err_file());
    expect_rolled_back();
    again->signal(SIGTERM);
    EXPECT_EQ(again->wait_exit(30s), 0);
  }
}

}  // namespace
