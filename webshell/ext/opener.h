#pragma once

#include "webshell/ext/extension.h"

#include <chrono>
#include <string>
#include <vector>

// The opener extension: hands an address or a file to the user's default application.
//
// Commands: open_url {url}, open_path {path}, reveal_item_in_dir {path} (opens the folder that holds
// the item); each checked against the calling window's scope (addresses by their parsed scheme and
// host, paths walked from the granted folder as the file-system extension walks them: no symlink,
// no file shared with a name outside).
namespace webshell::ext::opener {

// Runs a program (no shell) and waits for its verdict; answers why it failed.
using Launch = std::function<common::Result<void>(const std::vector<std::string>& argv)>;

// How long a launcher is given to say whether it could open the target. One still running then has
// handed it to a program (a browser run in the foreground) and counts as having opened it.
inline constexpr std::chrono::seconds kVerdictWait{2};

// Starts the program with posix_spawn and waits for its exit status no longer than `verdict`; a
// program still running then is reaped on a thread of its own whenever it ends.
Launch spawn_launcher(std::chrono::milliseconds verdict = kVerdictWait);

// Opens an address or a path with the default application, for the pages and the native callers
// alike: `gio open`, then `xdg-open` when it fails, as a bare X session may have the handlers of one
// and not the other; the failure says that no program could open it. A system-settings address of
// the macOS design opens the desktop's privacy settings instead.
common::Result<void> open(const std::string& target, const Launch& launch);

class Opener final : public Extension, public std::enable_shared_from_this<Opener> {
 public:
  Opener(std::shared_ptr<const Host> host, Launch launch) : host_(std::move(host)), launch_(std::move(launch)) {}
  bool knows(std::string_view command) const override;
  void handle(Request request, capability::Grant grant, Reply reply) override;

 private:
  std::shared_ptr<const Host> host_;
  Launch launch_;
};

}  // namespace webshell::ext::opener
