#pragma once

#include "capture/ai/error.h"
#include "capture/ai/rest/generate.h"
#include "capture/ai/rest/transport.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>

// One-shot generation with Vertex AI generateContent (Gemini) in the EU.
namespace ai::google::rest {

// Vertex AI's host for the "eu" multi-region, and the model asked.
inline constexpr char kHost[] = "eu-aiplatform.googleapis.com";
inline constexpr char kModel[] = "gemini-3.5-flash";

// The classes of a refusal (an answer other than 200).
struct SignIn {};
struct Scope {};  // a 403 for want of the cloud-platform scope
struct Forbidden {};
struct NotFound {};
struct Busy {};
struct Other {
  std::string status_text;  // `error.status` of the body, or empty
  std::uint16_t status = 0;
  bool operator==(const Other&) const = default;
};
using Failure = std::variant<SignIn, Scope, Forbidden, NotFound, Busy, Other>;

Failure classify(std::uint16_t status, const std::string& body);

// Request bodies: the instruction as the system instruction, the request text (after the image, when
// there is one) as the user's content. The image is passed on as given.
nlohmann::json generation_config(std::uint32_t max_tokens);
nlohmann::json text_body(const std::string& instruction, const std::string& request);
nlohmann::json inline_image_body(const std::string& instruction, const std::string& mime, const std::string& base64,
                                 const std::string& request, std::uint32_t max_tokens);
nlohmann::json image_body(const std::string& instruction, const std::string& mime, const std::string& base64,
                          const std::string& request);
nlohmann::json screenshot_body(const std::string& instruction, const std::string& mime, const std::string& base64,
                               const std::string& request);

// "https://<kHost>/v1/projects/<project>/locations/eu/publishers/google/models/<kModel>:generateContent".
std::string address(const std::string& project);

// The generated text of a 200 answer: the text parts of the first candidate, thoughts skipped.
common::Result<std::string, AiError> parse_response(const std::string& body);

// Posts the body within the budget (token fetches and the pause included) and answers the text or
// the error, through `done`, exactly once.
void generate(std::chrono::nanoseconds budget, std::shared_ptr<Transport> transport, std::shared_ptr<TokenSource> tokens,
              const std::string& project, const nlohmann::json& body, ai::rest::Done done);

}  // namespace ai::google::rest
