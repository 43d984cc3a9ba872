/*
 * Turns an AI error into the one sentence the user reads. AiError::message visits the variant and
 * runs the lambda for the case it holds; a Token goes on to token_message and an Azure error to
 * azure::message, which visits its own variant in the same way. Neither visit has a catch-all
 * lambda, so a case added without a sentence does not compile.
 */
#include "capture/ai/error.h"

#include "capture/ai_setup/provider.h"

namespace ai {
namespace {

// Joins several lambdas into one object with one overload for each variant case. The using line
// brings their call operators into one scope; without it a call would be ambiguous between the
// bases.
template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
// Lets the compiler work out Ts from the lambdas in the braces, whose types have no names to write
// out.
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

// "<lead>" alone, or "<lead> (<detail>)" when there is a detail.
std::string with_detail(std::string lead, const std::string& detail) {
  // No detail means no empty brackets. A Status of 400 with the detail content_filter reads "Azure
  // answered 400 (content_filter)", and with an empty detail just "Azure answered 400".
  if (detail.empty()) return lead;
  return lead + " (" + detail + ")";
}

std::string token_message(const login::access::AccessDenied& denied) {
  using Kind = login::access::AccessDenied::Kind;
  switch (denied.kind) {
    case Kind::SignedOut:
      return "Sign in in Settings to use AI";
    case Kind::NeedsSignIn:
      return "Sign in again in Settings to use AI";
    case Kind::Offline:
      return "Google could not be reached";
  }
  // Reached by a kind without a case above. There is no default label, so a compiler that checks
  // switches over enums can point out a kind that was left out.
  return "Sign in in Settings to use AI";
}

}  // namespace

namespace azure {

std::string message(const Error& error) {
  // std::visit needs the same return type from every lambda. Those that return a bare literal name
  // std::string, as they would otherwise return a const char*; those that join strings give a
  // std::string already.
  return std::visit(
      Overloaded{
          [](const NoChatModel&) -> std::string { return "No chat model in the setup files"; },
          [](const SignInUnreachable&) -> std::string { return "Microsoft sign-in could not be reached"; },
          [](const NoAccess& e) { return "No Azure AI access at " + e.host; },
          [](const ChatModelMissing& e) { return "The chat model " + e.deployment + " is not deployed on Azure"; },
          [](const SignInRejected&) -> std::string {
            return "Azure did not accept the sign-in. Sign in again in Settings";
          },
          [](const Blocked& e) { return "Azure blocked the answer (" + e.reason + ")"; },
          [](const NoText&) -> std::string { return "Azure returned no text"; },
          [](const Unreadable&) -> std::string { return "Azure's answer could not be read"; },
          [](const Status& e) { return with_detail("Azure answered " + std::to_string(e.status), e.detail); },
          [](const Timeout&) -> std::string { return "Azure did not answer in time"; },
          [](const Unreachable&) -> std::string { return "Azure could not be reached"; },
          [](const NoVoiceService& e) { return "No Azure voice service at " + e.address; },
          [](const TooManySessions&) -> std::string {
            // For a live connection, refusal picks this case when a busy answer has status 429; a
            // busy answer with another status is shown by its number instead.
            return "Azure has too many new live sessions just now. Try again in a minute";
          },
          [](const LiveRefused& e) { return with_detail("Azure refused the live connection", e.detail); },
      },
      error);
}

}  // namespace azure

// Config and Message pass on text made elsewhere unchanged, so that text must already be fit for
// the user to read.
std::string AiError::message() const {
  return std::visit(
      Overloaded{
          [](const Token& e) { return token_message(e.denied); },
          [](const Config& e) { return e.error.reason(); },
          [](const Message& e) { return e.text; },
          [](const NoVertexAccess& e) { return "No Vertex AI access on project " + e.project; },
          [](const GoogleScope&) -> std::string {
            return "Google Cloud access was not allowed — sign in again and allow it";
          },
          [](const ModelNotServed&) -> std::string { return "Model not served in eu"; },
          [](const Azure& e) { return azure::message(e.error); },
          [](const LiveModelNotServed&) -> std::string { return "The live model is not served in eu"; },
          [](const GoogleLiveRefused& e) { return with_detail("Google refused the live connection", e.detail); },
          [](const GoogleSignInRejected&) -> std::string {
            return "Google did not accept the sign-in. Sign in again in Settings";
          },
          [](const GoogleBlocked& e) { return "Google blocked the answer (" + e.reason + ")"; },
          [](const GoogleNoText&) -> std::string { return "Google returned no text"; },
          [](const GoogleUnreadable&) -> std::string { return "Google's answer could not be read"; },
          [](const GoogleStatus& e) { return with_detail("Google answered " + std::to_string(e.status), e.detail); },
          [](const GoogleTimeout&) -> std::string { return "Google did not answer in time"; },
          [](const GoogleUnreachable&) -> std::string { return "Google could not be reached"; },
      },
      error);
}

namespace provider {

// Built on the free-text case, so it needs no type of its own, and message gives the sentence back
// as it stands.
AiError zemly_no_call() { return AiError{AiError::Message{"A Zemly account does its AI on the account's server"}}; }

}  // namespace provider
}  // namespace ai
