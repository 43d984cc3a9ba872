/*
 * Opens a live session with Azure. open_session gets a token, dials the voice endpoint and lets
 * set_up send the session settings and wait until they are accepted; only then does the caller get
 * the socket. A failure at any of these steps comes back as an AiError instead, and an HTTP
 * refusal is translated by refusal.
 */
#include "capture/ai/live/azure_live.h"

#include "capture/ai/live/azure_live_wire.h"
#include "capture/ai/rest/azure_rest.h"

namespace ai::azure::live {
namespace {

using live_socket::Clock;
using live_socket::DialError;
using live_socket::Opened;

AiError azure(Error error) { return AiError{AiError::Azure{std::move(error)}}; }

// Sends the set-up and waits for its answer.
std::optional<AiError> set_up(Opened& socket, const Config& config, std::string_view language, const Limits& limits,
                              std::stop_token stop) {
  switch (socket.sink->send(live_wire::session_update(language, config.phrase_list), limits.send)) {
    case live_socket::SendResult::Sent:
    case live_socket::SendResult::PeerClosed: break;  // the stream holds the close frame that says why
    case live_socket::SendResult::Failed: return azure(Unreachable{});
    case live_socket::SendResult::TimedOut: return azure(Timeout{});
  }
  // One deadline covers the whole wait and is not set again in the loop, so other messages cannot
  // prolong it. With a reply limit of 10 s, an unrelated text after 4 s leaves 6 s.
  auto deadline = Clock::now() + limits.reply;
  for (;;) {
    std::optional<live_socket::Inbound> item = socket.stream->next(deadline, stop);
    if (!item) return azure(Timeout{});
    if (auto* text = std::get_if<live_socket::Text>(&*item)) {
      live_wire::SetupReply reply = live_wire::setup_reply(text->text);
      if (reply.kind == live_wire::SetupReply::Kind::Accepted) return std::nullopt;
      if (reply.kind == live_wire::SetupReply::Kind::Refused) return azure(LiveRefused{reply.code});
      // A text that neither accepts nor refuses the set-up is skipped.
      continue;
    }
    auto* close = std::get_if<live_socket::Close>(&*item);
    // 1008 is WebSocket's close code for a policy violation and is taken as a refusal; the empty
    // detail leaves the sentence without brackets. Any other close counts as unreachable.
    if (close != nullptr && close->code == 1008) return azure(LiveRefused{""});
    return azure(Unreachable{});
  }
}

}  // namespace

std::variant<login::access::Issued, AiError> token(login::access::Broker& tokens) {
  auto issued = rest::token_for_azure(tokens, true);
  if (!issued) return std::move(issued.error());
  return std::move(*issued);
}

AiError refusal(std::uint16_t status, std::string_view body, const Config& config) {
  const rest::Failure failure = rest::classify(status, std::string(body));
  if (std::holds_alternative<rest::SignIn>(failure)) return azure(SignInRejected{});
  if (std::holds_alternative<rest::Forbidden>(failure)) return azure(NoAccess{config.host});
  if (std::holds_alternative<rest::NotFound>(failure)) return azure(NoVoiceService{config.host});
  if (std::holds_alternative<rest::Busy>(failure)) {
    // Only 429 speaks of too many sessions. A busy answer with 503, say, becomes "Azure answered
    // 503".
    return status == 429 ? azure(TooManySessions{}) : azure(Status{"", status});
  }
  if (std::holds_alternative<rest::Filtered>(failure)) return azure(Status{"content_filter", status});
  // The kinds tested above have all returned, so Other must be what remains; a kind added to
  // rest::Failure needs its own test before this line, or std::get throws.
  const auto& other = std::get<rest::Other>(failure);
  return azure(Status{other.code, other.status});
}

Opening open_session(live_socket::Dial& dial, const Config& config, login::access::Broker& tokens,
                     std::string_view language, const Limits& limits, std::stop_token stop) {
  if (!config.voice_live_endpoint) {
    return AiError{AiError::Config{config::ConfigError::invalid("no Azure voice endpoint (voiceLive.endpoint)")}};
  }
  // The query is appended as it is, so the configured endpoint must not carry a query of its own.
  std::string url = *config.voice_live_endpoint + "?api-version=" + kApiVersion + "&model=" + kRealtimeModel;
  bool retried = false;
  for (;;) {
    // Asked for inside the loop, so that a second attempt goes back to the broker instead of using
    // the first token again.
    auto issued = token(tokens);
    if (auto* error = std::get_if<AiError>(&issued)) return std::move(*error);
    live_socket::DialResult dialled = dial.dial(url, std::get<login::access::Issued>(issued).token, limits.dial, stop);
    if (auto* failure = std::get_if<DialError>(&dialled)) {
      if (failure->kind == DialError::Kind::TimedOut) return azure(Timeout{});
      if (failure->kind == DialError::Kind::Transport) return azure(Unreachable{});
      // A 401 is given one more round; a second one falls through to refusal. So there are at most
      // two dials, each with the full dial limit.
      if (failure->status == 401 && !retried) {
        retried = true;
        continue;
      }
      return refusal(failure->status, failure->body, config);
    }
    Opened socket = std::move(std::get<Opened>(dialled));
    // A failed set-up is not tried again, and the socket is dropped on return.
    if (std::optional<AiError> error = set_up(socket, config, language, limits, stop)) return std::move(*error);
    return socket;
  }
}

}  // namespace ai::azure::live
