#pragma once

#include "capture/ai/error.h"
#include "capture/ai/rest/transport.h"

#include "common/result.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

// The exchange that both vendors' generators share: a token, then up to three posts within one time
// budget, with one retry after a sign-in refusal (with a fresh token) and one after a busy answer
// (after a pause). The vendors differ only in the rules below.
namespace ai::rest {

using Generated = common::Result<std::string, AiError>;
using Done = std::function<void(Generated)>;

// What a vendor makes of an answer other than 200.
struct Refusal {
  enum class Kind {
    SignIn,  // the token was refused: once more with a fresh one
    Busy,    // the service is busy: once more after the pause
    Final,   // `error` ends the call
  };
  Kind kind = Kind::Final;
  std::optional<AiError> error;
  std::optional<std::string> needs_sign_in;  // Final only: mark the token's sign-in with this reason

  static Refusal sign_in() { return {Kind::SignIn, std::nullopt, std::nullopt}; }
  static Refusal busy() { return {Kind::Busy, std::nullopt, std::nullopt}; }
  static Refusal ends(AiError error, std::optional<std::string> needs_sign_in = std::nullopt) {
    return {Kind::Final, std::move(error), std::move(needs_sign_in)};
  }
};

struct VendorRules {
  std::string address;
  // A token, or the error that ends the call.
  std::function<common::Result<login::access::Issued, AiError>(google::rest::TokenSource&, bool fresh)> token;
  std::function<Refusal(std::uint16_t status, const std::string& body)> refusal;
  std::function<Generated(const std::string& body)> answer;  // the text of a 200
  AiError timeout;           // the budget ran out, or a post timed out
  AiError unreachable;       // a post failed otherwise
  AiError sign_in_rejected;  // a second sign-in refusal
  std::function<AiError(std::uint16_t status)> still_busy;  // a second busy answer
};

// The answer's token limit, the same for both vendors: summaries, photos, screenshots.
inline constexpr std::uint32_t kTextTokens = 2048;
inline constexpr std::uint32_t kImageTokens = 2048;
inline constexpr std::uint32_t kScreenshotTokens = 4096;

// The pause before the retry of a busy answer.
inline constexpr std::chrono::nanoseconds kBusyPause{800'000'000};

// Runs the exchange on the calling thread (token fetches and posts block it) up to a pause, after
// which it goes on where the transport's pause ends. `done` is called exactly once.
void generate(std::chrono::nanoseconds budget, std::shared_ptr<google::rest::Transport> transport,
              std::shared_ptr<google::rest::TokenSource> tokens, VendorRules rules, std::string body, Done done);

}  // namespace ai::rest
