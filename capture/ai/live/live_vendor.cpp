/*
 * Fills one Vendor record each for Azure and Google, so that the session owner can run both
 * through the same calls, and sorts failed connects by what the user can do about them. The dial,
 * the token broker and the stop token come in with each call, while the configuration and limits
 * are kept inside the record. An error holds one alternative at a time, so the two checks at the
 * end are never both true for it.
 */
#include "capture/ai/live/live_vendor.h"

#include "capture/ai/live/azure_live.h"
#include "capture/ai/live/azure_live_wire.h"
#include "capture/ai/live/google_live.h"
#include "capture/ai/live/google_live_wire.h"

namespace ai::live_vendor {

// The initialisers follow the field order of Vendor. The flush and clear frames share one type and
// so do the three texts, so a swapped pair would still compile.
Vendor azure(azure::Config config, live_open::Limits limits) {
  return Vendor{
      live_machine::kAzurePolicy,
      azure::live_wire::parse,
      [config, limits](live_socket::Dial& dial, login::access::Broker& tokens, std::string_view language,
                       std::stop_token stop) {
        // Runs on the closure's own copies of config and limits, so it stays usable after azure()
        // has returned and opens each session with the same values.
        return azure::live::open_session(dial, config, tokens, language, limits, std::move(stop));
      },
      // A sign-in service that cannot be reached reads as Microsoft's here too.
      [](login::access::Broker& tokens) -> std::optional<AiError> {
        // Only the error matters here: a token that was issued is dropped.
        auto issued = azure::live::token(tokens);
        if (auto* error = std::get_if<AiError>(&issued)) return std::move(*error);
        return std::nullopt;
      },
      azure::live_wire::audio_frame,
      azure::live_wire::commit_frame,
      azure::live_wire::clear_frame,
      "Lost the connection to Azure. Trying again",
      "Captions are paused until the connection to Azure is back. The recording goes on",
      "Captions from Azure are late: the connection is slow",
  };
}

// Same layout as azure(), but the clear slot is null, so callers must check clear_frame before
// calling it.
Vendor google(google::Config config, live_open::Limits limits) {
  return Vendor{
      live_machine::kGooglePolicy,
      google::live_wire::parse,
      [config, limits](live_socket::Dial& dial, login::access::Broker& tokens, std::string_view language,
                       std::stop_token stop) {
        return google::live::open_session(dial, config, tokens, language, limits, std::move(stop));
      },
      [](login::access::Broker& tokens) -> std::optional<AiError> {
        login::access::AiAnswer answer = tokens.access_token(true);
        // Wrapped as AiError::Token, the denial keeps its kind, which needs_sign_in reads to tell
        // Offline from the rest.
        if (auto* denied = std::get_if<login::access::AccessDenied>(&answer)) return AiError{AiError::Token{*denied}};
        return std::nullopt;
      },
      google::live_wire::audio_frame,
      google::live_wire::stream_end_frame,
      nullptr,
      "Lost the connection to Google. Trying again",
      "Captions are paused until the connection to Google is back. The recording goes on",
      "Captions from Google are late: the connection is slow",
  };
}

bool needs_sign_in(const AiError& error) {
  if (std::holds_alternative<AiError::GoogleScope>(error.error)) return true;
  const auto* token = std::get_if<AiError::Token>(&error.error);
  // Offline is the one denial that signing in would not cure. An error that is neither a missing
  // Google scope nor a token denial gives false.
  return token != nullptr && token->denied.kind != login::access::AccessDenied::Kind::Offline;
}

bool refuses_credentials(const AiError& error) {
  if (std::holds_alternative<AiError::GoogleSignInRejected>(error.error) ||
      std::holds_alternative<AiError::NoVertexAccess>(error.error)) {
    return true;
  }
  // Azure's errors are a variant inside the variant, so both levels are checked; its other errors
  // give false.
  const auto* azure = std::get_if<AiError::Azure>(&error.error);
  return azure != nullptr && (std::holds_alternative<azure::SignInRejected>(azure->error) ||
                              std::holds_alternative<azure::NoAccess>(azure->error));
}

}  // namespace ai::live_vendor
