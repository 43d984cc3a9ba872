#pragma once

// The live transcription commands: ai_live_start opens a session per requested side with the
// vendor of ai.json and starts the owner; ai_live_audio hands one 100 ms chunk of one side to it;
// ai_live_stop ends it. Captions come back as "ai:live" events.

#include "capture/ai/error.h"
#include "capture/ai/live/live_open.h"
#include "capture/ai/live/live_owner.h"
#include "capture/ai/live/live_slot.h"
#include "capture/ai/live/live_socket.h"
#include "capture/login/access.h"
#include "capture/router/router.h"
#include "capture/router/runtime.h"

#include "common/result.h"
#include "webshell/app.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ai::commands {

// What live transcription reaches beyond the application's state: tokens, the network, the UI, the
// diagnostics and the time.
struct LiveOutside {
  std::shared_ptr<login::access::Broker> tokens;
  std::shared_ptr<live_socket::Dial> dial;
  std::shared_ptr<live::Emit> emit;
  live::Tracer trace;
  std::shared_ptr<live_owner::Clock> clock;
  live_open::Limits open_limits{};
};
using Outside = std::function<LiveOutside(const webshell::App&)>;

// The application's: its token broker, the TLS dial, "ai:live" to the main window, standard error
// and the steady clock.
LiveOutside app_outside(const webshell::App& app);

// Sends every LiveEvent as "ai:live" to the window "main"; a failure to send is ignored.
class AppEmit : public live::Emit {
 public:
  explicit AppEmit(webshell::App app) : app_(app) {}
  void emit(const live::LiveEvent& event) override;

 private:
  webshell::App app_;
};

// The most parcels one `ai_live_audio` call carries: 5 s of one side. The page sends what waited
// for a side while its call before was under way in one call, so that a page held up on a busy
// machine catches up instead of losing the parcels that pile up behind one call at a time.
inline constexpr std::size_t kLiveAudioMostParcels = 50;
// The side named by the header (absent when missing or not printable) and the parcels of the body, in
// order, or the text that refuses them.
common::Result<std::pair<live::Leg, std::vector<live::Parcel>>> live_audio_args(std::optional<std::string_view> header,
                                                                                std::string_view body);
// What a failed start answers: advice for vendor refusals, else the error's own message.
std::string live_start_message(const AiError& error);
// What `ai_live_stop` answers when a transcription ended: {"notTranscribedSeconds": {side: seconds},
// "lateCaptions": {side: count}, "longestLateSeconds": {side: seconds}, "heldUpSeconds": {side:
// seconds}}; null when none ran or it did not end in time.
nlohmann::json stop_answer(const std::optional<live::NotTranscribed>& unsent);
// Whether a "login:status" payload says the user is signed in.
bool is_signed_in(std::string_view payload);

// The commands over `outside`.
std::vector<router::Command> live_table(Outside outside);

// Stops the live transcription when the main window's web process ends: its captions go to that page
// alone, and the page that would stop it is gone. The stop waits for the owner's end, so it runs on the
// runtime's blocking pool.
void on_window_event(const webshell::App& app, const webshell::WindowEvent& event, router::runtime::Runtime& runtime);

}  // namespace ai::commands
