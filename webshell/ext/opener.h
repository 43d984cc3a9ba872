#pragma once

#include "webshell/ext/extension.h"

#include <atomic>
#include <string>
#include <vector>

// The opener extension: hands an address or a file to the user's default application.
//
// Commands: open_url {url}, open_path {path}, reveal_item_in_dir {path} (opens the folder that holds
// the item); each checked against the calling window's scope (addresses by their parsed scheme and
// host, paths walked from the granted folder as the file-system extension walks them: no symlink,
// no file shared with a name outside).
namespace webshell::ext::opener {

// Runs a program (no shell) and waits for its verdict until `stop` is set; answers why it failed.
using Launch =
    std::function<common::Result<void>(const std::vector<std::string>& argv, const std::atomic<bool>& stop)>;

// Starts the program with posix_spawn and waits for its exit status, however late it comes: a
// launcher that fails after a while (a browser it ran that could not start) failed all the same.
// When `stop` is set first (the caller no longer needs the page open), the program counts as having
// opened its target, as a browser run in the foreground has, and is reaped on a thread of its own
// whenever it ends.
Launch spawn_launcher();

// Opens an address or a path with the default application, for the pages and the native callers
// alike: `gio open`, then `xdg-open` when it fails, as a bare X session may have the handlers of one
// and not the other; the failure says that no program could open it. A system-settings address of
// the macOS design opens the desktop's privacy settings instead.
common::Result<void> open(const std::string& target, const Launch& launch, const std::atomic<bool>& stop);

// `open` without a stop, on a thread of its own (a launcher that never ends must not hold the
// blocking pool), then `done` with its outcome on that thread.
void open_apart(std::string target, Launch launch, std::function<void(common::Result<void>)> done);

class Opener final : public Extension, public std::enable_shared_from_this<Opener> {
 public:
  explicit Opener(Launch launch) : launch_(std::move(launch)) {}
  bool knows(std::string_view command) const override;
  void handle(Request request, capability::Grant grant, Reply reply) override;

 private:
  Launch launch_;
};

}  // namespace webshell::ext::opener
