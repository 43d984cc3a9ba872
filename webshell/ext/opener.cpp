#include "webshell/ext/opener.h"

#include "webshell/ext/confine.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string_view>
#include <thread>

extern char** environ;

namespace webshell::ext::opener {

namespace {

// The program's exit status once it ended, or nothing when `stop` was set while it still ran. A
// program reaped by someone else (no status to be had) counts as one that succeeded.
std::optional<int> status_until(pid_t pid, const std::atomic<bool>& stop) {
  for (auto pause = std::chrono::milliseconds(1);; pause = std::min(pause * 2, std::chrono::milliseconds(50))) {
    int status = 0;
    const pid_t ended = ::waitpid(pid, &status, WNOHANG);
    if (ended == pid || (ended < 0 && errno != EINTR)) return status;
    if (stop) return std::nullopt;
    std::this_thread::sleep_for(pause);
  }
}

}  // namespace

Launch spawn_launcher() {
  return [](const std::vector<std::string>& args, const std::atomic<bool>& stop) -> common::Result<void> {
    std::vector<char*> argv;
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = 0;
    const int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) return common::err("opener: cannot run " + args[0] + ": " + std::strerror(error));
    const auto status = status_until(pid, stop);
    if (!status) {
      // No longer waited on: the opened program may run as long as the user keeps it.
      std::thread([pid] {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
      }).detach();
      return {};
    }
    if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
      return common::err("opener: " + args[0] + " could not open " + args.back());
    }
    return {};
  };
}

namespace {
// The design's system-settings addresses (the screen-recording privacy page) have no handler here:
// they open the desktop's privacy settings, GNOME's control centre, and fail where it is missing.
constexpr std::string_view kSystemSettings = "x-apple.systempreferences:";
}  // namespace

common::Result<void> open(const std::string& target, const Launch& launch, const std::atomic<bool>& stop) {
  if (target.starts_with(kSystemSettings)) return launch({"gnome-control-center", "privacy"}, stop);
  if (launch({"gio", "open", target}, stop) || launch({"xdg-open", target}, stop)) return {};
  return common::err("opener: no program could open " + target);
}

void open_apart(std::string target, Launch launch, std::function<void(common::Result<void>)> done) {
  std::thread([target = std::move(target), launch = std::move(launch), done = std::move(done)] {
    std::atomic<bool> never{false};
    done(open(target, launch, never));
  }).detach();
}

bool Opener::knows(std::string_view command) const {
  return command == "open_url" || command == "open_path" || command == "reveal_item_in_dir";
}

void Opener::handle(Request request, capability::Grant grant, Reply reply) {
  auto args = arguments(request);
  if (!args) return reply(failure("opener: " + args.error()));
  const bool url = request.command == "open_url";
  auto target = text_argument(*args, url ? "url" : "path");
  if (!target) return reply(failure("opener: " + target.error()));
  if (url) {
    if (!grant.allows_url(*target)) return reply(failure("opener: the address is not allowed: " + *target));
  } else {
    // Walked like the file-system extension's paths: no symlink on the way or at the end, and no
    // file that shares its data with a name outside.
    auto place = confine::Place::find(grant, *target);
    if (!place) return reply(failure("opener: " + place.error()));
    auto status = place->status();
    if (!status) return reply(failure("opener: " + status.error()));
    if (S_ISLNK(status->st_mode) || (S_ISREG(status->st_mode) && status->st_nlink > 1)) {
      return reply(failure("opener: " + confine::not_allowed(*target)));
    }
    // Revealing an item opens the folder that holds it.
    *target = (request.command == "reveal_item_in_dir" ? place->path().parent_path() : place->path()).string();
  }
  // Answered when the launcher ends, whenever that is: a late failure is still said.
  open_apart(std::move(*target), launch_, [reply = std::move(reply)](common::Result<void> opened) {
    reply(opened ? Response(nullptr) : Response(failure(opened.error())));
  });
}

}  // namespace webshell::ext::opener
