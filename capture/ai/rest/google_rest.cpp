#include "capture/ai/rest/google_rest.h"

#include "capture/ai/rest/answer_json.h"

#include "common/text.h"

#include <array>

namespace ai::google::rest {
namespace {

using nlohmann::json;
using ai::rest::kImageTokens;
using ai::rest::kScreenshotTokens;
using ai::rest::kTextTokens;

json body_of(const std::string& instruction, json parts, std::uint32_t max_tokens) {
  return {
      {"contents", json::array({{{"role", "user"}, {"parts", std::move(parts)}}})},
      {"generationConfig", generation_config(max_tokens)},
      {"systemInstruction", {{"parts", json::array({{{"text", instruction}}})}}},
  };
}

}  // namespace

Failure classify(std::uint16_t status, const std::string& body) {
  switch (status) {
    case 401: return SignIn{};
    case 403: {
      const std::string lowered = common::text::lower(body);
      if (lowered.find("access_token_scope_insufficient") != std::string::npos ||
          lowered.find("insufficient authentication scopes") != std::string::npos) {
        return Scope{};
      }
      return Forbidden{};
    }
    case 404: return NotFound{};
    case 429:
    case 503: return Busy{};
    default: return Other{ai::rest::error_text(body, "status"), status};
  }
}

json generation_config(std::uint32_t max_tokens) {
  return {{"maxOutputTokens", max_tokens}, {"temperature", 0.0}, {"thinkingConfig", {{"thinkingLevel", "minimal"}}}};
}

json text_body(const std::string& instruction, const std::string& request) {
  return body_of(instruction, json::array({{{"text", request}}}), kTextTokens);
}

json inline_image_body(const std::string& instruction, const std::string& mime, const std::string& base64,
                       const std::string& request, std::uint32_t max_tokens) {
  json parts = json::array({{{"inlineData", {{"data", base64}, {"mimeType", mime}}}}, {{"text", request}}});
  return body_of(instruction, std::move(parts), max_tokens);
}

json image_body(const std::string& instruction, const std::string& mime, const std::string& base64,
                const std::string& request) {
  return inline_image_body(instruction, mime, base64, request, kImageTokens);
}

json screenshot_body(const std::string& instruction, const std::string& mime, const std::string& base64,
                     const std::string& request) {
  return inline_image_body(instruction, mime, base64, request, kScreenshotTokens);
}

std::string address(const std::string& project) {
  return std::string("https://") + kHost + "/v1/projects/" + project + "/locations/eu/publishers/google/models/" +
         kModel + ":generateContent";
}

common::Result<std::string, AiError> parse_response(const std::string& body) {
  const auto parsed = ai::rest::read_answer(body);
  if (!parsed) return common::err(AiError{AiError::GoogleUnreadable{}});
  const json& answer = *parsed;
  const json* candidate = ai::rest::first(answer, "candidates");
  std::string joined;
  if (const json* parts = ai::rest::member(candidate, "content", "parts"); parts && parts->is_array()) {
    for (const json& part : *parts) {
      if (!part.is_object()) continue;
      if (const auto thought = part.find("thought"); thought != part.end() && *thought == true) continue;
      if (const auto text = part.find("text"); text != part.end() && text->is_string()) {
        joined += text->get_ref<const std::string&>();
      }
    }
  }
  const auto text = common::text::trim(joined);
  if (!text.empty()) return std::string(text);
  if (const json* reason = ai::rest::member(&answer, "promptFeedback", "blockReason"); reason && reason->is_string()) {
    return common::err(AiError{AiError::GoogleBlocked{reason->get<std::string>()}});
  }
  if (const json* finish = ai::rest::member(candidate, "finishReason"); finish && finish->is_string()) {
    static constexpr std::array<std::string_view, 6> kBlocking = {"SAFETY",      "BLOCKLIST",    "RECITATION",
                                                                  "SPII",        "IMAGE_SAFETY", "PROHIBITED_CONTENT"};
    const auto& reason = finish->get_ref<const std::string&>();
    for (const auto blocking : kBlocking) {
      if (reason == blocking) return common::err(AiError{AiError::GoogleBlocked{reason}});
    }
  }
  return common::err(AiError{AiError::GoogleNoText{}});
}

void generate(std::chrono::nanoseconds budget, std::shared_ptr<Transport> transport, std::shared_ptr<TokenSource> tokens,
              const std::string& project, const json& body, ai::rest::Done done) {
  using ai::rest::Refusal;
  ai::rest::VendorRules rules{
      .address = address(project),
      .token = [](TokenSource& source, bool fresh) -> common::Result<login::access::Issued, AiError> {
        auto answer = source.access_token(fresh);
        if (auto* denied = std::get_if<login::access::AccessDenied>(&answer)) {
          return common::err(AiError{AiError::Token{std::move(*denied)}});
        }
        return std::get<login::access::Issued>(std::move(answer));
      },
      .refusal = [project](std::uint16_t status, const std::string& text) -> Refusal {
        const Failure failure = classify(status, text);
        if (std::holds_alternative<SignIn>(failure)) return Refusal::sign_in();
        if (std::holds_alternative<Busy>(failure)) return Refusal::busy();
        if (std::holds_alternative<Scope>(failure)) {
          return Refusal::ends(AiError{AiError::GoogleScope{}},
                               "Google Cloud access was not allowed — sign in again and allow it");
        }
        if (std::holds_alternative<Forbidden>(failure)) return Refusal::ends(AiError{AiError::NoVertexAccess{project}});
        if (std::holds_alternative<NotFound>(failure)) return Refusal::ends(AiError{AiError::ModelNotServed{}});
        const auto& other = std::get<Other>(failure);
        return Refusal::ends(AiError{AiError::GoogleStatus{other.status, other.status_text}});
      },
      .answer = parse_response,
      .timeout = AiError{AiError::GoogleTimeout{}},
      .unreachable = AiError{AiError::GoogleUnreachable{}},
      .sign_in_rejected = AiError{AiError::GoogleSignInRejected{}},
      .still_busy = [](std::uint16_t status) { return AiError{AiError::GoogleStatus{status, {}}}; },
  };
  ai::rest::generate(budget, std::move(transport), std::move(tokens), std::move(rules), ai::rest::compact(body), std::move(done));
}

}  // namespace ai::google::rest
