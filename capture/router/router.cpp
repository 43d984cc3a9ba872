#include "capture/router/router.h"

#include "capture/router/runtime.h"

#include <atomic>
#include <exception>
#include <memory>
#include <utility>

namespace router {
namespace {

// Checks the arguments and, when they hold, calls the handler; an argument failure is the answer and
// the handler does not run. A handler that throws answers the failure instead of taking the runtime
// thread (or the main loop) down with it; the reply passes on one answer at most.
void run(const Command& command, Context context, webshell::Request request, webshell::Reply reply) {
  auto parsed = args::parse(command.name, command.args, {request.body, request.raw});
  if (!parsed) {
    reply(webshell::Error{parsed.error()});
    return;
  }
  auto answered = std::make_shared<std::atomic<bool>>(false);
  webshell::Reply once = [answered, reply = std::move(reply)](webshell::Response response) {
    if (!answered->exchange(true)) reply(std::move(response));
  };
  Call call{context, std::move(request), *std::move(parsed), command.windows};
  try {
    command.handler(std::move(call), once);
  } catch (const std::exception& error) {
    once(webshell::Error{"The command " + std::string(command.name) + " failed: " + error.what()});
  }
}

}  // namespace

std::optional<webshell::Error> refuse_other_window(const Call& call) {
  if (call.windows == Windows::Any || call.request.window == "main") return std::nullopt;
  switch (call.windows) {
    case Windows::MainForSetup:
      return webshell::Error{"Only the main window can import setup files"};
    case Windows::MainForConnect:
      return webshell::Error{"Only the main window can connect to the Zemly account"};
    case Windows::MainForAccount:
      return webshell::Error{"Only the main window can start a meeting"};
    case Windows::MainForIndex:
      return webshell::Error{{{"code", -32009}, {"message", "wrong_window"}}};
    case Windows::Any:
      break;
  }
  return std::nullopt;
}

Router::Router(std::vector<Command> table, Context context)
    : table_(std::make_shared<const std::vector<Command>>(std::move(table))), context_(context) {
  for (std::size_t i = 0; i < table_->size(); ++i) by_name_.emplace((*table_)[i].name, i);
}

void Router::handle(webshell::Request request, webshell::Reply reply) const {
  const auto found = by_name_.find(request.command);
  if (found == by_name_.end()) {
    reply(webshell::not_found(request));
    return;
  }
  const Command& command = (*table_)[found->second];
  if (command.runs == Runs::AtOnce) {
    run(command, context_, std::move(request), std::move(reply));
    return;
  }
  // The job owns the request and keeps the table alive; jobs of different requests keep no order.
  auto job = [table = table_, index = found->second, context = context_, request = std::move(request),
              reply = std::move(reply)]() mutable {
    run((*table)[index], context, std::move(request), std::move(reply));
  };
  if (command.runs == Runs::Blocking) {
    context_.runtime->spawn_blocking(std::move(job));
  } else {
    context_.runtime->spawn(std::move(job));
  }
}

}  // namespace router
