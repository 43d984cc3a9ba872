#pragma once

#include "webshell/ext/capability.h"
#include "common/result.h"
#include "webshell/ext/path.h"

#include "webshell/command.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What the extensions share: the permissions and folders of the application, a way to run blocking
// work off the main thread, and the reading of a request's arguments.
namespace webshell::ext {

// Runs a job on a pool for blocking work (files, network, child processes).
using Blocking = std::function<void(std::function<void()>)>;

struct Settings {
  capability::Capabilities capabilities;
  path::Folders folders;
  // Files of the application's data folder that only native code may write (they have their own
  // checks); the store extension does not open them for pages.
  std::vector<std::string> private_files;
};

// Holds the settings, which start-up hands over once while it builds the application context.
class Host {
 public:
  explicit Host(Blocking blocking) : blocking_(std::move(blocking)) {}
  void configure(Settings settings);
  // Nothing before configure().
  std::shared_ptr<const Settings> settings() const;
  void run_blocking(std::function<void()> job) const { blocking_(std::move(job)); }

 private:
  Blocking blocking_;
  mutable std::mutex mutex_;
  std::shared_ptr<const Settings> settings_;
};

// One extension: the commands "<name>|<command>".
class Extension {
 public:
  virtual ~Extension() = default;
  virtual bool knows(std::string_view command) const = 0;
  // Handles a command the calling window may use; the grant holds its folders and addresses.
  virtual void handle(Request request, capability::Grant grant, Reply reply) = 0;
};

// The handler the shell registers for an extension: unknown commands answer not found; commands the
// calling window may not use are refused before the extension sees them.
CommandHandler guarded(std::string name, std::shared_ptr<const Host> host, std::shared_ptr<Extension> extension);

// The JSON arguments of a request: its JSON body, or for a raw body the "args" header (JSON,
// percent-encoded).
common::Result<nlohmann::json> arguments(const Request& request);
common::Result<std::string> text_argument(const nlohmann::json& args, std::string_view name);
bool flag_argument(const nlohmann::json& args, std::string_view name, bool fallback);

inline Error failure(std::string text) { return Error{std::move(text)}; }

}  // namespace webshell::ext
