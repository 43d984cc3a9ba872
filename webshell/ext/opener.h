#pragma once

#include "webshell/ext/extension.h"

#include <string>
#include <vector>

// The opener extension: hands an address or a file to the user's default application (xdg-open).
//
// Commands: open_url {url}, open_path {path}, reveal_item_in_dir {path} (opens the folder that holds
// the item); each checked against the calling window's scope (addresses by their parsed scheme and
// host, paths walked from the granted folder as the file-system extension walks them: no symlink,
// no file shared with a name outside).
namespace webshell::ext::opener {

// Runs a program (no shell) and waits for it; answers why it failed.
using Launch = std::function<common::Result<void>(const std::vector<std::string>& argv)>;

// Starts the program with posix_spawn and reaps it.
Launch spawn_launcher();

// Opens an address or a path with the default application; for native callers, which need no scope.
// A system-settings address of the macOS design opens the desktop's privacy settings instead.
common::Result<void> open(const std::string& target, const Launch& launch);

// Opens an address in the user's default browser (`gio open`), for the native flows that wait for
// the browser to come back (sign-in, pairing, calendar connect): one way for all, so none of them
// fails where another works.
common::Result<void> browse(const std::string& url, const Launch& launch);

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
