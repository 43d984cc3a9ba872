#pragma once

// What the live-session owner needs of a vendor, as data: the machine's policy, how a session is
// opened, the frames it sends and the texts the user sees. The owner is the same for both vendors.

#include "capture/ai_setup/azure.h"
#include "capture/ai/error.h"
#include "capture/ai_setup/google.h"
#include "capture/ai/live/live_io.h"
#include "capture/ai/live/live_machine.h"
#include "capture/ai/live/live_open.h"
#include "capture/ai/live/live_socket.h"
#include "capture/login/access.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

namespace ai::live_vendor {

struct Vendor {
  live_machine::Policy policy;
  live_io::Parser parse = nullptr;
  // Token, dial and set-up of one session in `language`; a requested `stop` ends it at once.
  std::function<live_open::Opening(live_socket::Dial&, login::access::Broker&, std::string_view language,
                                   std::stop_token stop)>
      open;
  // Asks once for a fresh token; the error when none is given.
  std::function<std::optional<AiError>(login::access::Broker&)> token_refusal;
  std::string (*audio_frame)(std::span<const std::int16_t>) = nullptr;
  std::string (*flush_frame)() = nullptr;
  std::string (*clear_frame)() = nullptr;  // null: the vendor has no clear
  std::string lost_text;    // a side lost its session and reconnects
  std::string paused_text;  // a reconnect failed too: the side keeps trying
  std::string late_text;    // the vendor holds up captions: they come late, after later speech
};

Vendor azure(azure::Config config, live_open::Limits limits = {});
Vendor google(google::Config config, live_open::Limits limits = {});

// Whether a connect failed only because the user must sign in (again).
bool needs_sign_in(const AiError& error);
// Whether the vendor answered that it does not accept the credentials (the sign-in, or the account's
// access): trying again cannot help, only a new sign-in can.
bool refuses_credentials(const AiError& error);

}  // namespace ai::live_vendor
