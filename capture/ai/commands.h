#pragma once

#include "capture/ai/state.h"

#include "capture/login/status.h"
#include "capture/router/router.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace webshell {
class App;
}

// The AI commands that answer the web UI.
namespace ai::commands {

// Whether AI can be used now, why not, and whether the hosted account does it.
struct AiStatus {
  bool ready = false;
  std::optional<std::string> reason;
  bool account = false;
  bool operator==(const AiStatus&) const = default;
  // {"ready", "reason", "account"}.
  nlohmann::ordered_json to_json() const;
};

// The decision by the sign-in status; `vendor` is asked only where the status needs the setup.
AiStatus status_of(const login::status::Status& status, const std::function<AiState::VendorOrError()>& vendor);

// `ai_status_get`: copies the sign-in status under the sign-in state's lock, then decides. Never fails.
nlohmann::ordered_json ai_status_get(const webshell::App& app);

// ai_status_get, as a task; ai_summarize and ai_describe_image (summarize.h); the live transcription
// commands (live_commands.h).
std::vector<router::Command> table();

}  // namespace ai::commands
