#include "capture/ai/rest/azure_rest.h"

#include "capture/ai/rest/answer_json.h"

#include "common/text.h"

namespace ai::azure::rest {
namespace {

using nlohmann::json;
using ai::rest::kImageTokens;
using ai::rest::kScreenshotTokens;
using ai::rest::kTextTokens;

json system_message(const std::string& instruction) { return {{"role", "system"}, {"content", instruction}}; }

AiError azure(Error error) { return AiError{AiError::Azure{std::move(error)}}; }

}  // namespace

Failure classify(std::uint16_t status, const std::string& body) {
  switch (status) {
    case 401: return SignIn{};
    case 403: return Forbidden{};
    case 404: return NotFound{};
    case 429:
    case 503: return Busy{};
    default: {
      std::string code = ai::rest::error_text(body, "code");
      if (status == 400 && code == "content_filter") return Filtered{};
      return Other{std::move(code), status};
    }
  }
}

common::Result<login::access::Issued, AiError> token_for_azure(TokenSource& tokens, bool fresh) {
  auto answer = tokens.access_token(fresh);
  if (auto* denied = std::get_if<login::access::AccessDenied>(&answer)) {
    if (denied->kind == login::access::AccessDenied::Kind::Offline) return common::err(azure(SignInUnreachable{}));
    return common::err(AiError{AiError::Token{std::move(*denied)}});
  }
  return std::get<login::access::Issued>(std::move(answer));
}

json with_settings(const std::string& deployment, json messages, std::uint32_t max_tokens) {
  return {{"max_completion_tokens", max_tokens},
          {"messages", std::move(messages)},
          {"model", deployment},
          {"reasoning_effort", "none"}};
}

json text_body(const std::string& deployment, const std::string& instruction, const std::string& request) {
  return with_settings(deployment, json::array({system_message(instruction), {{"role", "user"}, {"content", request}}}),
                       kTextTokens);
}

json inline_image_body(const std::string& deployment, const std::string& instruction, const std::string& mime,
                       const std::string& base64, const std::string& request, std::uint32_t max_tokens) {
  json content = json::array({{{"type", "image_url"}, {"image_url", {{"url", "data:" + mime + ";base64," + base64}}}},
                              {{"type", "text"}, {"text", request}}});
  return with_settings(
      deployment, json::array({system_message(instruction), {{"role", "user"}, {"content", std::move(content)}}}),
      max_tokens);
}

json image_body(const std::string& deployment, const std::string& instruction, const std::string& mime,
                const std::string& base64, const std::string& request) {
  return inline_image_body(deployment, instruction, mime, base64, request, kImageTokens);
}

json screenshot_body(const std::string& deployment, const std::string& instruction, const std::string& mime,
                     const std::string& base64, const std::string& request) {
  return inline_image_body(deployment, instruction, mime, base64, request, kScreenshotTokens);
}

std::string address(const Config& setup) { return "https://" + setup.host + "/openai/v1/chat/completions"; }

common::Result<std::string, Error> parse_response(const std::string& body) {
  const auto parsed = ai::rest::read_answer(body);
  if (!parsed) return common::err(Error{Unreadable{}});
  const json* choice = ai::rest::first(*parsed, "choices");
  if (const json* finish = ai::rest::member(choice, "finish_reason"); finish && *finish == "content_filter") {
    return common::err(Error{Blocked{"content_filter"}});
  }
  if (const json* content = ai::rest::member(choice, "message", "content"); content && content->is_string()) {
    if (const auto text = common::text::trim(content->get_ref<const std::string&>()); !text.empty()) {
      return std::string(text);
    }
  }
  if (const json* refusal = ai::rest::member(choice, "message", "refusal"); refusal && refusal->is_string()) {
    if (!common::text::trim(refusal->get_ref<const std::string&>()).empty()) return common::err(Error{Blocked{"refusal"}});
  }
  return common::err(Error{NoText{}});
}

void generate(std::chrono::nanoseconds budget, std::shared_ptr<Transport> transport, std::shared_ptr<TokenSource> tokens,
              const Config& setup, const std::string& deployment, const json& body, ai::rest::Done done) {
  using ai::rest::Refusal;
  ai::rest::VendorRules rules{
      .address = address(setup),
      .token = token_for_azure,
      .refusal = [host = setup.host, deployment](std::uint16_t status, const std::string& text) -> Refusal {
        const Failure failure = classify(status, text);
        if (std::holds_alternative<SignIn>(failure)) return Refusal::sign_in();
        if (std::holds_alternative<Busy>(failure)) return Refusal::busy();
        if (std::holds_alternative<Forbidden>(failure)) return Refusal::ends(azure(NoAccess{host}));
        if (std::holds_alternative<NotFound>(failure)) return Refusal::ends(azure(ChatModelMissing{deployment}));
        if (std::holds_alternative<Filtered>(failure)) return Refusal::ends(azure(Blocked{"content_filter"}));
        const auto& other = std::get<Other>(failure);
        return Refusal::ends(azure(Status{other.code, other.status}));
      },
      .answer = [](const std::string& text) -> ai::rest::Generated {
        auto parsed = parse_response(text);
        if (!parsed) return common::err(azure(std::move(parsed.error())));
        return std::move(*parsed);
      },
      .timeout = azure(Timeout{}),
      .unreachable = azure(Unreachable{}),
      .sign_in_rejected = azure(SignInRejected{}),
      .still_busy = [](std::uint16_t status) { return azure(Status{{}, status}); },
  };
  ai::rest::generate(budget, std::move(transport), std::move(tokens), std::move(rules), ai::rest::compact(body),
                     std::move(done));
}

}  // namespace ai::azure::rest
