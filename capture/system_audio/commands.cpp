#include "capture/system_audio/commands.h"

#include "capture/router/runtime.h"

#include "capture-core/system_audio/microphones.h"
#include "capture-core/system_audio/relay.h"
#include "capture-core/system_audio/state.h"

namespace system_audio::commands {
namespace {

using capture_core::sidecar::CancelToken;
using capture_core::system_audio::SystemAudioState;

// Starts a connection that relays the helper's sound (both sides, from the microphone the page names
// by its source name, or the system's default one) to the channel and its status lines to every window as
// "meeting:system_status" (a JSON string), then makes it the current one, which stops the connection
// before it. Answers at once: the helper's start is not awaited.
void connect(router::Call call, webshell::Reply reply) {
  const webshell::App app = *call.context.app;
  const webshell::Channel channel = app.channel(call.request, call.args.channel("channel"));
  auto token = std::make_shared<CancelToken>();
  const std::string options = capture_core::system_audio::options_line(call.args.optional_text("mic"));
  // The connection waits on its helper's pipes for the whole meeting: blocking work.
  call.context.runtime->spawn_blocking([app, channel, token, options] {
    capture_core::system_audio::relay(
        token, capture_core::sidecar::sidecar_path(), options,
        {[channel](std::string chunk) { channel.send(std::move(chunk)); },
         [app](const std::string& line) { app.emit("meeting:system_status", nlohmann::json(line)); }});
  });
  app.state<SystemAudioState>().replace(std::move(token), call.request.window);
  reply(nlohmann::json(nullptr));
}

void disconnect(router::Call call, webshell::Reply reply) {
  call.context.app->state<SystemAudioState>().disconnect();
  reply(nlohmann::json(nullptr));
}

// The sound server's microphones now, [{"name","description"}], or why they cannot be listed.
void microphones(router::Call, webshell::Reply reply) {
  const auto listed = capture_core::system_audio::list_microphones();
  if (!listed) return reply(webshell::Error{listed.error()});
  auto out = nlohmann::json::array();
  for (const auto& microphone : *listed) out.push_back({{"name", microphone.name}, {"description", microphone.description}});
  reply(std::move(out));
}

}  // namespace

void on_window_event(const webshell::App& app, webshell::WindowEvent& event) {
  using Kind = webshell::WindowEvent::Kind;
  if (event.kind == Kind::PageLoaded || event.kind == Kind::PageEnded || event.kind == Kind::Destroyed) {
    app.state<SystemAudioState>().page_gone(event.window);
  }
}

std::vector<router::Command> table() {
  using router::args::ArgType;
  return {
      {"meeting_system_connect", {{"channel", ArgType::Channel}, {"mic", ArgType::OptionalText}}, router::Runs::AtOnce, router::Windows::Any, connect},
      {"meeting_system_disconnect", {}, router::Runs::AtOnce, router::Windows::Any, disconnect},
      {"meeting_microphones", {}, router::Runs::Blocking, router::Windows::Any, microphones},
  };
}

}  // namespace system_audio::commands
