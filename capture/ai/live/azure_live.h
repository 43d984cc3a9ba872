#pragma once

// Opening an Azure voice-live session: token, dial (once more after a 401), the "session.update"
// set-up and its answer. The socket is returned ready for the session's I/O.

#include "capture/ai_setup/azure.h"
#include "capture/ai/error.h"
#include "capture/ai/live/live_open.h"
#include "capture/ai/live/live_socket.h"
#include "capture/login/access.h"

#include <cstdint>
#include <stop_token>
#include <string_view>
#include <variant>

namespace ai::azure::live {

inline constexpr char kApiVersion[] = "2026-04-10";
inline constexpr char kRealtimeModel[] = "gpt-5.6-terra";

using live_open::Limits;
using live_open::Opening;

// A requested `stop` ends the dial and the wait for the set-up's answer at once.
Opening open_session(live_socket::Dial& dial, const Config& config, login::access::Broker& tokens,
                     std::string_view language, const Limits& limits = {}, std::stop_token stop = {});

// A fresh token; a sign-in service that cannot be reached reads as Microsoft's.
std::variant<login::access::Issued, AiError> token(login::access::Broker& tokens);

// The error for an upgrade refused with `status` and `body`.
AiError refusal(std::uint16_t status, std::string_view body, const Config& config);

}  // namespace ai::azure::live
