/*
 * Defines the error type shared by the AI code: a variant with one struct for each way of failing,
 * holding the data its sentence needs. Failing code builds a case, sometimes around a token,
 * config or Azure error, and callers can test the case or ask message for the text.
 */
#pragma once

#include "capture/ai_setup/azure.h"
#include "capture/ai_setup/config.h"

#include "capture/login/access.h"

#include <cstdint>
#include <string>
#include <variant>

namespace ai {

// The error of every AI operation; message gives the user's sentence.
struct AiError {
  struct Token { login::access::AccessDenied denied; };
  struct Config { config::ConfigError error; };
  struct Message { std::string text; };
  struct NoVertexAccess { std::string project; };
  struct GoogleScope {};
  struct ModelNotServed {};
  // A variant within the variant: azure::message chooses the sentence from the inner case.
  struct Azure { azure::Error error; };
  struct LiveModelNotServed {};
  struct GoogleLiveRefused { std::string detail; };
  struct GoogleSignInRejected {};
  struct GoogleBlocked { std::string reason; };
  struct GoogleNoText {};
  struct GoogleUnreadable {};
  // The status comes first here, while azure::Status is built with the detail first.
  struct GoogleStatus { std::uint16_t status = 0; std::string detail; };
  struct GoogleTimeout {};
  struct GoogleUnreachable {};

  using Case = std::variant<Token, Config, Message, NoVertexAccess, GoogleScope, ModelNotServed, Azure,
                            LiveModelNotServed, GoogleLiveRefused, GoogleSignInRejected, GoogleBlocked, GoogleNoText,
                            GoogleUnreadable, GoogleStatus, GoogleTimeout, GoogleUnreachable>;
  Case error;

  // The one sentence for the user.
  std::string message() const;
};

}  // namespace ai
