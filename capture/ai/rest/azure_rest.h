#pragma once

#include "capture/ai_setup/azure.h"
#include "capture/ai/error.h"
#include "capture/ai/rest/generate.h"
#include "capture/ai/rest/transport.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>

// One-shot generation with Azure OpenAI chat completions on the company's Azure AI resource.
namespace ai::azure::rest {

using google::rest::TokenSource;
using google::rest::Transport;

// The classes of a refusal (an answer other than 200).
struct SignIn {};
struct Forbidden {};
struct NotFound {};
struct Busy {};
struct Filtered {};  // a 400 for the content filter
struct Other {
  std::string code;  // `error.code` of the body, or empty
  std::uint16_t status = 0;
  bool operator==(const Other&) const = default;
};
using Failure = std::variant<SignIn, Forbidden, NotFound, Busy, Filtered, Other>;

Failure classify(std::uint16_t status, const std::string& body);

// A token of the AI slot; a sign-in service that could not be reached is Azure's own error.
common::Result<login::access::Issued, AiError> token_for_azure(TokenSource& tokens, bool fresh);

// Request bodies: the instruction as the system message, the request text (after the image, when
// there is one) as the user's. The image is passed on as given, in a data URL.
nlohmann::json with_settings(const std::string& deployment, nlohmann::json messages, std::uint32_t max_tokens);
nlohmann::json text_body(const std::string& deployment, const std::string& instruction, const std::string& request);
nlohmann::json inline_image_body(const std::string& deployment, const std::string& instruction, const std::string& mime,
                                 const std::string& base64, const std::string& request, std::uint32_t max_tokens);
nlohmann::json image_body(const std::string& deployment, const std::string& instruction, const std::string& mime,
                          const std::string& base64, const std::string& request);
nlohmann::json screenshot_body(const std::string& deployment, const std::string& instruction, const std::string& mime,
                               const std::string& base64, const std::string& request);

// "https://<host>/openai/v1/chat/completions".
std::string address(const Config& setup);

// The generated text of a 200 answer: the first choice's message, trimmed.
common::Result<std::string, Error> parse_response(const std::string& body);

// Posts the body within the budget (token fetches and the pause included) and answers the text or
// the error, through `done`, exactly once.
void generate(std::chrono::nanoseconds budget, std::shared_ptr<Transport> transport, std::shared_ptr<TokenSource> tokens,
              const Config& setup, const std::string& deployment, const nlohmann::json& body, ai::rest::Done done);

}  // namespace ai::azure::rest
