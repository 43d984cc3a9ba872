#pragma once

// Opening a Google Live session: the dial, the refusals and the set-up handshake.

#include "capture/ai/error.h"
#include "capture/ai_setup/google.h"
#include "capture/ai/live/live_open.h"
#include "capture/ai/live/live_socket.h"
#include "capture/login/access.h"

#include <cstdint>
#include <string>
#include <stop_token>
#include <string_view>
#include <variant>

namespace ai::google::live {

// What a policy-violation close (1008) during the set-up says.
struct PolicyClass {
  enum class Kind {
    Scope,      // the token lacks a needed scope
    NotServed,  // the model is not available
    Denied,     // no permission
    Other,      // `code`: an upper-case status name from the reason, or empty
  };
  Kind kind = Kind::Other;
  std::string code;
  bool operator==(const PolicyClass&) const = default;
};
PolicyClass policy_class(std::string_view reason);

// The Vertex AI EU regional endpoint's Live service, and the transcription model.
inline constexpr char kUrl[] =
    "wss://eu-aiplatform.googleapis.com/ws/google.cloud.aiplatform.v1beta1.LlmBidiService/BidiGenerateContent";
inline constexpr char kModel[] = "gemini-3.5-transcribe-live";
inline constexpr char kScopeText[] = "Google Cloud access was not allowed — sign in again and allow it";

using live_open::Limits;
using live_open::Opening;

// Token (cached first, fresh after a 401), dial (once more after a 401), set-up and its answer. A
// requested `stop` ends the dial and the wait for the set-up's answer at once.
Opening open_session(live_socket::Dial& dial, const Config& config, login::access::Broker& tokens,
                     std::string_view language, const Limits& limits = {}, std::stop_token stop = {});

// The error for an upgrade refused with `status` and `body`; a missing scope marks the sign-in of
// `issued`, so the user is asked to sign in again and allow it.
AiError refusal(std::uint16_t status, std::string_view body, const Config& config, login::access::Broker& tokens,
                const login::access::Issued& issued);

}  // namespace ai::google::live
