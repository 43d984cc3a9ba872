#include "capture/ai/live/azure_live.h"

#include "capture/ai/live/azure_live_wire.h"
#include "capture/ai/live/live_wire.h"

namespace ai::azure::live {
namespace {

using live_socket::Clock;
using live_socket::DialError;
using live_socket::Opened;

AiError azure(Error error) { return AiError{AiError::Azure{std::move(error)}}; }

// Sends the set-up and waits for its answer.
std::optional<AiError> set_up(Opened& socket, const Config& config, std::string_view language, const Limits& limits) {
  switch (socket.sink->send(live_wire::session_update(language, config.phrase_list), limits.send)) {
    case live_socket::SendResult::Sent: break;
    case live_socket::SendResult::Failed: return azure(Unreachable{});
    case live_socket::SendResult::TimedOut: return azure(Timeout{});
  }
  auto deadline = Clock::now() + limits.reply;
  for (;;) {
    std::optional<live_socket::Inbound> item = socket.stream->next(deadline);
    if (!item) return azure(Timeout{});
    if (auto* text = std::get_if<live_socket::Text>(&*item)) {
      live_wire::SetupReply reply = live_wire::setup_reply(text->text);
      if (reply.kind == live_wire::SetupReply::Kind::Accepted) return std::nullopt;
      if (reply.kind == live_wire::SetupReply::Kind::Refused) return azure(LiveRefused{reply.code});
      continue;
    }
    auto* close = std::get_if<live_socket::Close>(&*item);
    if (close != nullptr && close->code == 1008) return azure(LiveRefused{""});
    return azure(Unreachable{});
  }
}

}  // namespace

std::variant<login::access::Issued, AiError> token(login::access::Broker& tokens) {
  login::access::AiAnswer answer = tokens.access_token(true);
  if (auto* issued = std::get_if<login::access::Issued>(&answer)) return std::move(*issued);
  auto& denied = std::get<login::access::AccessDenied>(answer);
  if (denied.kind == login::access::AccessDenied::Kind::Offline) return azure(SignInUnreachable{});
  return AiError{AiError::Token{denied}};
}

AiError refusal(std::uint16_t status, std::string_view body, const Config& config) {
  switch (status) {
    case 401: return azure(SignInRejected{});
    case 403: return azure(NoAccess{config.host});
    case 404: return azure(NoVoiceService{config.host});
    case 429: return azure(TooManySessions{});
    case 503: return azure(Status{"", status});
    default: return azure(Status{ai::live_wire::error_member(body, "code"), status});
  }
}

Opening open_session(live_socket::Dial& dial, const Config& config, login::access::Broker& tokens,
                     std::string_view language, const Limits& limits) {
  if (!config.voice_live_endpoint) {
    return AiError{AiError::Config{config::ConfigError::invalid("no Azure voice endpoint (voiceLive.endpoint)")}};
  }
  std::string url = *config.voice_live_endpoint + "?api-version=" + kApiVersion + "&model=" + kRealtimeModel;
  bool retried = false;
  for (;;) {
    auto issued = token(tokens);
    if (auto* error = std::get_if<AiError>(&issued)) return std::move(*error);
    live_socket::DialResult dialled = dial.dial(url, std::get<login::access::Issued>(issued).token, limits.dial);
    if (auto* failure = std::get_if<DialError>(&dialled)) {
      if (failure->kind == DialError::Kind::TimedOut) return azure(Timeout{});
      if (failure->kind == DialError::Kind::Transport) return azure(Unreachable{});
      if (failure->status == 401 && !retried) {
        retried = true;
        continue;
      }
      return refusal(failure->status, failure->body, config);
    }
    Opened socket = std::move(std::get<Opened>(dialled));
    if (std::optional<AiError> error = set_up(socket, config, language, limits)) return std::move(*error);
    return socket;
  }
}

}  // namespace ai::azure::live
