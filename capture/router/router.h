#pragma once

#include "capture/router/args.h"

#include "webshell/app.h"
#include "webshell/command.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace router::runtime {
class Runtime;
}

// The command router: matches the name of a web UI command against the command table, checks its JSON
// arguments and hands them, with what the native side supplies itself, to the command's handler, on
// the calling (main) thread, as a task on the async runtime, or on its blocking pool.
//
// Each module declares its commands next to their handlers (<module>/commands.h, a `table()` of
// `Command`s); the application collects the tables into one router.
namespace router {

// Where a command runs: inside the router call on the thread that delivered the request, as a task,
// or on the blocking pool (for handlers that wait on the network, the disk or the keychain).
enum class Runs { AtOnce, Task, Blocking };

// Which windows may call a command. Restricted commands refuse every window whose label is not
// exactly "main"; the refusal value depends on the command's family.
enum class Windows { Any, MainForSetup, MainForConnect, MainForAccount, MainForIndex };

// What every handler may reach besides its arguments.
struct Context {
  std::optional<webshell::App> app;  // always set in the application; tests of pure handlers leave it out
  runtime::Runtime* runtime = nullptr;
};

// One checked call as a handler receives it.
struct Call {
  Context context;
  webshell::Request request;  // the calling window, the headers and the raw body as sent
  args::Args args;
  Windows windows = Windows::Any;
};

// A handler answers exactly once through the reply, from any thread; handlers that run at once answer
// before they return.
using Handler = std::function<void(Call, webshell::Reply)>;

struct Command {
  std::string_view name;
  std::vector<args::ArgSpec> args;
  Runs runs = Runs::AtOnce;
  Windows windows = Windows::Any;
  Handler handler;
};

// The refusal a restricted command answers when the calling window is not "main"; nothing for a
// command that every window may call, or when the caller is "main". Handlers call this at the point
// where their own checks put it.
std::optional<webshell::Error> refuse_other_window(const Call& call);

class Router {
 public:
  Router(std::vector<Command> table, Context context);

  // Handles one request: a name outside the table answers the not-found failure and nothing else
  // happens; otherwise the command's arguments are checked and its handler runs where the table says.
  // A name listed twice keeps its first entry.
  void handle(webshell::Request request, webshell::Reply reply) const;

 private:
  std::shared_ptr<const std::vector<Command>> table_;
  std::unordered_map<std::string_view, std::size_t> by_name_;  // names are exact bytes: no folding
  Context context_;
};

}  // namespace router
