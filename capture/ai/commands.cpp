/*
 * Decides whether AI can be used and builds the router's table of AI commands. A call to
 * ai_status_get takes a copy of the sign-in status, hands it to status_of with a callback that
 * reads the AI setup, and replies with the result as JSON. status_of looks at the sign-in first
 * and the setup second, so a sign-in problem is reported before a fault in the setup.
 */
#include "capture/ai/commands.h"

#include "capture/ai/summarize.h"
#include "capture/ai/live_commands.h"

#include "capture/login/state.h"

#include "webshell/app.h"

namespace ai::commands {

// The reason key is written even when there is no reason, as null, so the reader finds the same
// three keys in the same order.
nlohmann::ordered_json AiStatus::to_json() const {
  return {{"ready", ready},
          {"reason", reason ? nlohmann::ordered_json(*reason) : nlohmann::ordered_json(nullptr)},
          {"account", account}};
}

AiStatus status_of(const login::status::Status& status, const std::function<AiState::VendorOrError()>& vendor) {
  using Kind = login::status::Status::Kind;
  const AiStatus sign_in_first{false, "Sign in in Settings to use AI", false};
  if (status.kind == Kind::Unavailable) {
    const auto setup = vendor();
    // A setup error leaves this pointer null, so it ends in the same answer as any vendor other
    // than a Zemly account.
    const auto* chosen = std::get_if<provider::Vendor>(&setup);
    if (chosen && std::holds_alternative<zemly::Config>(*chosen)) return {true, std::nullopt, true};
    return sign_in_first;
  }
  // A sign-in is saved behind the keyring's lock: signing in is not the way on.
  if (status.kind == Kind::Locked) return {false, "Unlock the keyring, then start Zemly again to use AI", false};
  if (status.kind != Kind::SignedIn) return sign_in_first;

  const auto setup = vendor();
  if (const auto* error = std::get_if<config::ConfigError>(&setup)) return {false, error->reason(), false};
  const auto& chosen = std::get<provider::Vendor>(setup);
  // The same vendor that is ready under Unavailable is turned down here, since the user is signed
  // in.
  if (std::holds_alternative<zemly::Config>(chosen)) {
    return {false, "ai.json: a Zemly account has no sign-in. Import the setup file again", false};
  }
  // A missing voice endpoint makes the whole of AI not ready, with the same reason that
  // open_session gives when it finds none.
  if (const auto* azure = std::get_if<azure::Config>(&chosen); azure && !azure->voice_live_endpoint) {
    return {false, config::ConfigError::invalid("no Azure voice endpoint (voiceLive.endpoint)").reason(), false};
  }
  return {true, std::nullopt, false};
}

nlohmann::ordered_json ai_status_get(const webshell::App& app) {
  // The sign-in lock is released before the AI state is read: the two are never held together.
  const auto status = app.state<login::LoginState>().status();
  auto& ai = app.state<AiState>();
  // The callback holds references to locals, which is fine because status_of calls it before
  // returning and does not keep it.
  return status_of(status, [&] { return ai.vendor(app); }).to_json();
}

std::vector<router::Command> table() {
  std::vector<router::Command> commands = {
      {"ai_status_get", {}, router::Runs::Task, router::Windows::Any,
       [](router::Call call, webshell::Reply reply) { reply(ai_status_get(*call.context.app)); }},
  };
  for (auto& command : rest_table()) commands.push_back(std::move(command));
  for (router::Command& live : live_table(app_outside)) commands.push_back(std::move(live));
  return commands;
}

}  // namespace ai::commands
