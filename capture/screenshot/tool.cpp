/*
 * Takes a screenshot by letting an outside program write a PNG into a folder and reading it back.
 * run_tool prepares the folder and a fresh name, hands both to a ToolRunner, then judges a
 * finished run by the file alone, since Run::Finished says nothing of the exit status.
 * ProcessRunner polls the child, and KillOnDrop ends it unless its exit was seen.
 */
#include "capture/screenshot/tool.h"

#include "common/process.h"

#include <X11/Xlib.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <thread>

namespace screenshot::tool {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1a\n";

// Kills and reaps the tool unless it has been seen to exit.
struct KillOnDrop {
  const common::process::Child& child;
  bool exited = false;
  ~KillOnDrop() {
    if (exited) return;
    child.kill();
    child.wait();
  }
};

}  // namespace

Run ProcessRunner::run(const fs::path& program, const std::vector<std::string>& args,
                       const fs::path& working_directory, std::chrono::milliseconds limit) {
  auto started = common::process::spawn(program, args, {}, working_directory);
  if (!started) return Run::Failed;
  KillOnDrop guard{*started};
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto state = started->try_wait();
    if (!std::holds_alternative<common::process::Running>(state)) {
      // A state that is neither Running nor Exited also ends the wait, but leaves the guard armed,
      // so the child is killed and reaped on return.
      guard.exited = std::holds_alternative<common::process::Exited>(state);
      return Run::Finished;
    }
    // Checked after the state, so a child that ended during the last sleep counts as Finished, and
    // even a zero limit looks once.
    if (std::chrono::steady_clock::now() >= deadline) return Run::TimedOut;
    std::this_thread::sleep_for(50ms);
  }
}

bool X11Permission::preflight() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  XCloseDisplay(display);
  return true;
}

std::string fresh_name() {
  static std::atomic<std::uint64_t> counter{0};
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  // A clock set before 1970 gives 0, which keeps a minus sign out of the name; the counter still
  // tells such names apart within the process.
  const auto ns = std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count());
  return "shot-" + std::to_string(::getpid()) + "-" + std::to_string(ns) + "-" + std::to_string(counter++) + ".png";
}

outcome::Outcome run_tool(ToolRunner& runner, const fs::path& program, const fs::path& folder,
                          std::chrono::milliseconds limit) {
  using outcome::Word;
  std::error_code error;
  fs::create_directories(folder, error);
  // The pictures are the user's screen: only the user may read them while they wait here.
  if (!error) fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, error);
  if (error) return Word::Unavailable;
  const std::string name = fresh_name();
  const fs::path file = folder / name;
  fs::remove(file, error);
  // Declared before the stream below, so on return the stream is closed first and the file removed
  // after.
  struct RemoveOnDrop {
    const fs::path& file;
    ~RemoveOnDrop() {
      std::error_code ignored;
      fs::remove(file, ignored);
    }
  } remove{file};

  // -s: the user picks a region or window with the mouse; -o: write over the (fresh) file.
  switch (runner.run(program, {"-s", "-o", name}, folder, limit)) {
    case Run::TimedOut:
      return Word::Timeout;
    case Run::Failed:
      return Word::Unavailable;
    case Run::Finished:
      break;
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) return Word::Cancelled;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A file shorter than the 8-byte signature, an empty one included, is refused before the
  // compare.
  if (bytes.size() < kPngSignature.size() || bytes.compare(0, kPngSignature.size(), kPngSignature) != 0) {
    return Word::Unavailable;
  }
  return outcome::Png{std::move(bytes)};
}

}  // namespace screenshot::tool
