/*
 * Runs a sound server as a child process for as long as one object lives, and talks to it by
 * running pactl against its socket. Construction picks the server from an environment variable,
 * spawns it, polls until it answers and then polls until the devices named in the modules are
 * listed. The socket, the log and pactl's output share one temporary folder, and the child's
 * process id is the state that a start sets and stop clears. A failure once the child is running
 * calls stop before it throws, because a constructor that throws gets no destructor call.
 */
#include "capture-helper/testing/pulse_server.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <utility>

#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace capture_helper::testing {
namespace {

// The pointers lead into the given strings, so that vector must outlive them and stay unchanged.
// The closing null marks the end of the list for the spawn call.
std::vector<char*> c_strings(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (auto& text : strings) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Starts a program with stdin from /dev/null and stdout and stderr into `log` (or /dev/null).
pid_t spawn(std::vector<std::string> argv, std::vector<std::string> env, const std::string& log) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  const std::string out = log.empty() ? "/dev/null" : log;
  // Appending keeps the log of the earlier run across a restart; it is also why pactl_output
  // removes its file before each run.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  // File actions run in the order they were added, so stderr copies a stdout that already points
  // at the log.
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  auto args = c_strings(argv);
  auto vars = c_strings(env);
  pid_t pid = -1;
  // Failure comes back as the return value, not in errno. A program that starts and then fails
  // shows up later, in wait_status.
  const int error = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), vars.data());
  posix_spawn_file_actions_destroy(&actions);
  return error == 0 ? pid : -1;
}

// Blocks until the child ends and reaps it, so no zombie stays behind. A child ended by a signal
// has no exit status and gives -1, as a failed wait does.
int wait_status(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    // A signal that interrupts the wait says nothing about the child, so the wait is taken up
    // again.
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

std::vector<std::string> environment_with(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    // The name keeps its '=', so that an extra "HOME=/tmp/x" replaces "HOME=/root" but leaves
    // "HOMEPAGE=..." alone.
    const auto name = text.substr(0, text.find('=') + 1);
    const bool replaced = std::any_of(extra.begin(), extra.end(), [&](const std::string& e) { return e.starts_with(name); });
    if (!replaced) env.push_back(text);
  }
  // The replaced entries were left out above, so each name in `extra` appears with its new value
  // and not twice.
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

int run_program(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  // With no log name the program's output goes to /dev/null; pactl_output is the way to read it.
  const pid_t pid = spawn(argv, environment_with(env), "");
  return pid < 0 ? -1 : wait_status(pid);
}

// The order matters: the remapped source names micsink's monitor as its master, so micsink has to
// be loaded before it.
std::vector<std::string> PulseServer::standard_modules() {
  return {
      "module-null-sink sink_name=s48 rate=48000 channels=2 format=float32le",
      "module-null-sink sink_name=s44 rate=44100 channels=2 format=float32le",
      "module-null-sink sink_name=micsink rate=48000 channels=1 format=float32le",
      "module-remap-source master=micsink.monitor source_name=mic",
  };
}

PulseServer::PulseServer(const std::vector<std::string>& modules) : modules_(modules) {
  start();
  wait_until_listed(modules_);
}

void PulseServer::start() {
  // Read at each start, restarts included. An unset variable or a value other than "pipewire"
  // gives PulseAudio.
  const char* kind = std::getenv("ZEMLY_TEST_SOUND_SERVER");
  if (kind != nullptr && std::string_view(kind) == "pipewire") {
    start_pipewire(modules_);
  } else {
    start_pulseaudio(modules_);
  }
}

void PulseServer::restart(std::chrono::milliseconds down) {
  // stop returns once the old process has been reaped, so it is gone before the new one takes the
  // same socket path.
  stop();
  std::this_thread::sleep_for(down);
  start();
}

void PulseServer::start_pulseaudio(const std::vector<std::string>& modules) {
  const std::string socket = (folder_ / "native").string();
  address_ = "unix:" + socket;

  // The server stays in the foreground, so the spawned process id is the server's own and stop can
  // signal it. -n skips the default script, which leaves the modules listed here.
  std::vector<std::string> argv = {"pulseaudio", "-n", "--daemonize=no", "--use-pid-file=no",
                                   "--exit-idle-time=-1", "--disallow-exit", "--disable-shm=yes",
                                   "--log-target=stderr", "--log-level=error",
                                   "-L", "module-native-protocol-unix auth-anonymous=1 socket=" + socket};
  for (const auto& module : modules) {
    argv.push_back("-L");
    argv.push_back(module);
  }
  // The daemon keeps its runtime files, state and cookie inside the folder, away from any real session.
  // It stays off the session bus (and off X11's bus autolaunch): a second server there finds the
  // bus name "org.PulseAudio1" taken by the session's own server and quits.
  const std::string home = folder_.path().string();
  pid_ = spawn(argv,
               environment_with({"HOME=" + home, "XDG_RUNTIME_DIR=" + home, "XDG_CONFIG_HOME=" + home,
                                 "PULSE_RUNTIME_PATH=" + home, "PULSE_STATE_PATH=" + home,
                                 "DBUS_SESSION_BUS_ADDRESS=disabled:", "DISPLAY="}),
               (folder_ / "pulse.log").string());
  if (pid_ < 0) throw std::runtime_error("pulse: cannot start pulseaudio");
  wait_until_it_answers();
}

void PulseServer::start_pipewire(const std::vector<std::string>& modules) {
  // pipewire-pulse takes no modules on its command line: they are loaded once it answers.
  address_ = "unix:" + (folder_ / "pulse" / "native").string();
  pid_ = spawn({ZEMLY_PIPEWIRE_SERVER, folder_.path().string()}, environment_with({}),
               (folder_ / "pipewire.log").string());
  if (pid_ < 0) throw std::runtime_error("pulse: cannot start PipeWire");
  wait_until_it_answers();
  for (const auto& module : modules) {
    std::vector<std::string> args = {"load-module"};
    std::istringstream words(module);
    // Splits at white space: "module-null-sink sink_name=s48" becomes the arguments load-module,
    // module-null-sink and sink_name=s48. A value containing a space would be torn apart.
    for (std::string word; words >> word;) args.push_back(word);
    if (!pactl(args)) {
      stop();
      throw std::runtime_error("pulse: PipeWire did not load " + module);
    }
  }
}

void PulseServer::wait_until_listed(const std::vector<std::string>& modules) {
  // For the standard modules this collects s48, s44, micsink and mic. A module that names no
  // device adds nothing, and with no names at all the wait ends at its first check.
  std::vector<std::string> names;
  for (const auto& module : modules) {
    std::istringstream words(module);
    for (std::string word; words >> word;) {
      for (const std::string key : {"sink_name=", "source_name="}) {
        if (word.starts_with(key)) names.push_back(word.substr(key.size()));
      }
    }
  }
  auto listed = [this](const std::string& name) {
    for (const char* kind : {"sinks", "sources"}) {
      const auto lines = pactl_output({"list", "short", kind});
      // The tabs on both sides make the whole column match; without them "mic" would be found
      // inside "micsink".
      if (lines && lines->find("\t" + name + "\t") != std::string::npos) return true;
    }
    return false;
  };
  // A hundred pauses of 100 ms give the server about ten seconds, plus the time the pactl runs
  // take.
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (std::all_of(names.begin(), names.end(), listed)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  stop();
  throw std::runtime_error("pulse: the server did not list the devices of its modules");
}

void PulseServer::wait_until_it_answers() {
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (pactl({"info"})) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  stop();
  throw std::runtime_error("pulse: the server did not answer");
}

PulseServer::~PulseServer() { stop(); }

void PulseServer::stop() {
  // The check matters because kill with -1 would signal every process this one may signal.
  // Clearing the id afterwards lets stop run again harmlessly, as the destructor does after a
  // failed restart.
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    wait_status(pid_);
    pid_ = -1;
  }
}

std::vector<pid_t> PulseServer::processes() const {
  // Each process's parent, from /proc/<pid>/stat: "pid (name) state ppid ...", the name in parentheses.
  std::vector<std::pair<pid_t, pid_t>> parents;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    // Process directories in /proc have names made of digits; the rest are skipped, which also
    // keeps std::stoi from throwing on them.
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    std::ifstream stat(entry.path() / "stat");
    const std::string line((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The name may itself contain ')' or spaces, so the fields are counted from the last
    // parenthesis. A process that ended meanwhile leaves an empty line and is skipped.
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 1));
    char state = 0;
    pid_t parent = 0;
    if (rest >> state >> parent) parents.emplace_back(std::stoi(name), parent);
  }
  std::vector<pid_t> found = {pid_};
  // The list grows while it is walked, by index because push_back may move it. With 101 a child of
  // 100 and 102 a child of 101, it goes from {100} to {100, 101} to {100, 101, 102}.
  for (std::size_t i = 0; i < found.size(); ++i) {
    for (const auto& [child, parent] : parents) {
      if (parent == found[i]) found.push_back(child);
    }
  }
  return found;
}

bool PulseServer::pactl(const std::vector<std::string>& args) const {
  std::vector<std::string> argv = {"pactl"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(argv, {"PULSE_SERVER=" + address_}) == 0;
}

std::optional<std::string> PulseServer::pactl_output(const std::vector<std::string>& args) const {
  std::vector<std::string> argv = {"pactl"};
  argv.insert(argv.end(), args.begin(), args.end());
  // Each call uses this same file, so calls on one server must not overlap. It also receives
  // pactl's stderr.
  const auto out = folder_ / "pactl.out";
  std::filesystem::remove(out);
  const pid_t pid = spawn(argv, environment_with({"PULSE_SERVER=" + address_}), out.string());
  if (pid < 0 || wait_status(pid) != 0) return std::nullopt;
  std::ifstream file(out);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

}  // namespace capture_helper::testing
