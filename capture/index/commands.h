#pragma once

#include "capture/index/reader.h"
#include "capture/index/supervisor.h"
#include "capture/index/types.h"

#include "capture/router/router.h"
#include "webshell/app.h"
#include "webshell/command.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The ten index commands: seven that forward one method each to the index program, and the settings
// commands (capture/index/settings.h); and the "index:progress" event that carries the program's
// progress to the main window.
namespace capture::index::commands {

inline constexpr std::string_view kProgressEvent = "index:progress";

// The answer as a command's response: the result, or the error object.
webshell::Response respond(reader::Answer answer);

// Checks the calling window and the params and sends the request: the result or the error. Blocking.
reader::Answer call(const std::shared_ptr<supervisor::Supervisor>& supervisor, std::string_view window,
                    types::IndexMethod method, const std::optional<nlohmann::json>& params);

// The body of the forwarding commands, on the blocking pool: `call` with the application's supervisor;
// a call that fails by an exception answers "internal".
webshell::Response run(webshell::App app, std::string_view window, types::IndexMethod method,
                       const std::optional<nlohmann::json>& params);

// The "index:progress" payload {"done", "total"} for a "progress" notification whose counts are
// non-negative integers with done <= total; nothing for any other notification.
std::optional<nlohmann::json> forward_notice(std::string_view method, const nlohmann::json& params);

// The supervisor's notice callback: emits "index:progress" to the main window; failures are ignored.
void notice_to_main(webshell::App app, std::string_view method, const nlohmann::json& params);

// The commands, on the blocking pool: request() waits for the program's answer.
std::vector<router::Command> table();

}  // namespace capture::index::commands
