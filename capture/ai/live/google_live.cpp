/*
 * Opens a session by getting a token, dialling and completing the set-up, and turns each failure
 * on the way into an AiError. The service can refuse at two points: with an HTTP status before the
 * upgrade, read by refusal(), or with a 1008 close after it, read by policy_class(). Both use the
 * same REST classification to spot a missing scope, and both then mark the sign-in through
 * scope_refusal(). A socket is handed back only after "setupComplete" has been read from it.
 */
#include "capture/ai/live/google_live.h"

#include "capture/ai/live/google_live_wire.h"
#include "capture/ai/rest/google_rest.h"
#include "common/text.h"

#include <algorithm>

namespace ai::google::live {
namespace {

bool contains_any(std::string_view text, std::initializer_list<std::string_view> parts) {
  return std::any_of(parts.begin(), parts.end(), [&](std::string_view part) { return text.find(part) != text.npos; });
}

bool status_character(char c) { return (c >= 'A' && c <= 'Z') || c == '_'; }

// The first run of A-Z and "_" of at least 4 characters holding a letter.
std::string status_name(std::string_view reason) {
  // For "Error: PERMISSION_DENIED" the run "E" is too short, so the scan goes on from its end and
  // returns "PERMISSION_DENIED".
  std::size_t at = 0;
  while (at < reason.size()) {
    while (at < reason.size() && !status_character(reason[at])) ++at;
    std::size_t end = at;
    while (end < reason.size() && status_character(reason[end])) ++end;
    std::string_view run = reason.substr(at, end - at);
    // The minimum length passes over the capitals that start ordinary words and short forms such
    // as "API"; the second test passes over a run of underscores alone.
    if (run.size() >= 4 && run.find_first_not_of('_') != run.npos) return std::string(run);
    at = end;
  }
  return "";
}

// Marks the sign-in that issued this very token before returning the error, so `issued` must be
// the one the refused dial used.
AiError scope_refusal(login::access::Broker& tokens, const login::access::Issued& issued) {
  tokens.mark_needs_sign_in(issued, kScopeText);
  return AiError{AiError::GoogleScope{}};
}

// Sends the set-up and waits for "setupComplete".
std::optional<AiError> set_up(live_socket::Opened& socket, const Config& config, login::access::Broker& tokens,
                              const login::access::Issued& issued, std::string_view language, const Limits& limits,
                              std::stop_token stop) {
  std::string model = "projects/" + config.project + "/locations/eu/publishers/google/models/" + kModel;
  switch (socket.sink->send(live_wire::setup_frame(model, language), limits.send)) {
    case live_socket::SendResult::Sent:
    case live_socket::SendResult::PeerClosed: break;  // the stream holds the close frame that says why
    case live_socket::SendResult::Failed: return AiError{AiError::GoogleUnreachable{}};
    case live_socket::SendResult::TimedOut: return AiError{AiError::GoogleTimeout{}};
  }
  // One deadline covers the whole wait: unrelated text frames are skipped below without extending
  // it.
  auto deadline = live_socket::Clock::now() + limits.reply;
  for (;;) {
    std::optional<live_socket::Inbound> item = socket.stream->next(deadline, stop);
    // A requested stop also ends the wait without an item, so a stopped opening comes back as
    // GoogleTimeout.
    if (!item) return AiError{AiError::GoogleTimeout{}};
    if (auto* text = std::get_if<live_socket::Text>(&*item)) {
      if (live_wire::parse(text->text).kind == live_io::Incoming::Kind::Ready) return std::nullopt;
      continue;
    }
    auto* close = std::get_if<live_socket::Close>(&*item);
    // `code` is optional, and an empty one differs from 1008, so a close without a code reads as
    // unreachable, like a dropped connection.
    if (close == nullptr || close->code != 1008) return AiError{AiError::GoogleUnreachable{}};
    PolicyClass policy = policy_class(close->reason);
    switch (policy.kind) {
      case PolicyClass::Kind::Scope: return scope_refusal(tokens, issued);
      case PolicyClass::Kind::NotServed: return AiError{AiError::LiveModelNotServed{}};
      case PolicyClass::Kind::Denied: return AiError{AiError::NoVertexAccess{config.project}};
      case PolicyClass::Kind::Other: return AiError{AiError::GoogleLiveRefused{policy.code}};
    }
  }
}

}  // namespace

// The order of the tests decides when a reason fits several. If the scope test does not match,
// "model not found or permission denied" gives NotServed, because the availability words are tried
// before the permission words.
PolicyClass policy_class(std::string_view reason) {
  // The same test as for a 403 refusal of the upgrade.
  if (std::holds_alternative<rest::Scope>(rest::classify(403, std::string(reason)))) return {PolicyClass::Kind::Scope, ""};
  std::string lower = common::text::lower(reason);
  if (contains_any(lower, {"not found", "not supported", "not served", "unsupported"})) {
    return {PolicyClass::Kind::NotServed, ""};
  }
  if (contains_any(lower, {"permission", "denied"})) return {PolicyClass::Kind::Denied, ""};
  // Takes the name from the original reason: the lowered copy has no capitals left to find.
  return {PolicyClass::Kind::Other, status_name(reason)};
}

// The tests must cover each alternative of rest::Failure except Other, since the std::get at the
// end throws on anything else. A new alternative therefore needs its own line here.
AiError refusal(std::uint16_t status, std::string_view body, const Config& config, login::access::Broker& tokens,
                const login::access::Issued& issued) {
  const rest::Failure failure = rest::classify(status, std::string(body));
  if (std::holds_alternative<rest::SignIn>(failure)) return AiError{AiError::GoogleSignInRejected{}};
  if (std::holds_alternative<rest::Scope>(failure)) return scope_refusal(tokens, issued);
  if (std::holds_alternative<rest::Forbidden>(failure)) return AiError{AiError::NoVertexAccess{config.project}};
  if (std::holds_alternative<rest::NotFound>(failure)) return AiError{AiError::ModelNotServed{}};
  // Busy keeps the status number but carries no status text.
  if (std::holds_alternative<rest::Busy>(failure)) return AiError{AiError::GoogleStatus{status, ""}};
  const auto& other = std::get<rest::Other>(failure);
  return AiError{AiError::GoogleStatus{other.status, other.status_text}};
}

Opening open_session(live_socket::Dial& dial, const Config& config, login::access::Broker& tokens,
                     std::string_view language, const Limits& limits, std::stop_token stop) {
  // False lets the broker answer from its cache. A 401 sets it and goes round once more with a new
  // token; a second 401 fails the test below and goes to refusal(), so there are at most two
  // dials.
  bool fresh = false;
  for (;;) {
    login::access::AiAnswer answer = tokens.access_token(fresh);
    if (auto* denied = std::get_if<login::access::AccessDenied>(&answer)) return AiError{AiError::Token{*denied}};
    // Refers into `answer`, which lives for this pass of the loop; the retry gets a new answer and
    // a new reference.
    const login::access::Issued& issued = std::get<login::access::Issued>(answer);
    live_socket::DialResult dialled = dial.dial(kUrl, issued.token, limits.dial, stop);
    if (auto* failure = std::get_if<live_socket::DialError>(&dialled)) {
      if (failure->kind == live_socket::DialError::Kind::TimedOut) return AiError{AiError::GoogleTimeout{}};
      if (failure->kind == live_socket::DialError::Kind::Transport) return AiError{AiError::GoogleUnreachable{}};
      if (failure->status == 401 && !fresh) {
        fresh = true;
        continue;
      }
      return refusal(failure->status, failure->body, config, tokens, issued);
    }
    // Taken out of the dial result so that this function owns both halves: a failed set-up
    // destroys them on return, a good one hands them to the caller.
    live_socket::Opened socket = std::move(std::get<live_socket::Opened>(dialled));
    if (std::optional<AiError> error = set_up(socket, config, tokens, issued, language, limits, stop)) {
      return std::move(*error);
    }
    return socket;
  }
}

}  // namespace ai::google::live
