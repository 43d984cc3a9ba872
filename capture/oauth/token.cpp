/*
 * Builds the requests of the authorization-code flow and turns the answers into tokens or
 * classified errors. Either kind of configuration is first reduced to an OAuthConfig of views. The
 * grant functions assemble a list of pairs, token_form puts the client's credentials in front, and
 * post_token encodes the list, sends it and gives the answer to parse_token_response. get_json is
 * a separate path with its own, smaller set of errors. Nothing is remembered between calls, so
 * storing tokens and deciding when to refresh are up to the caller.
 */
#include "capture/oauth/token.h"

#include <nlohmann/json.hpp>

#include "common/json_strict.h"
#include "common/text.h"

namespace oauth::token {
namespace {

using nlohmann::json;

// Plain range checks keep the answer independent of the locale, which isalnum would not.
bool stays(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
         c == '.' || c == '_';
}

// Joining an error word with an empty description leaves a space at the end: "deleted_client "
// becomes "deleted_client".
std::string trim_end(std::string text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n' || text.back() == '\r')) {
    text.pop_back();
  }
  return text;
}

// A body that is no object, a missing key and a value of another type all give "", so an odd error
// answer still gets classified instead of throwing.
std::string string_member(const json& body, const char* key) {
  if (!body.is_object()) return "";
  const auto it = body.find(key);
  return it != body.end() && it->is_string() ? it->get<std::string>() : "";
}

// Unlike string_member this keeps "absent" apart from "empty", so an access token of "" still
// counts as present. The caller makes sure that the body is an object.
std::optional<std::string> optional_string(const json& body, const char* key) {
  const auto it = body.find(key);
  if (it == body.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The first `count` characters (UTF-8 code points) of the text.
std::string first_characters(std::string_view text, std::size_t count) {
  // The offset moves by the decoded length of one character at a time, so the cut falls between
  // characters. A text shorter than the count comes back whole.
  std::size_t at = 0;
  for (std::size_t n = 0; n < count && at < text.size(); ++n) at += common::text::decode(text.substr(at)).length;
  return std::string(text.substr(0, at));
}

}  // namespace

// The strings are viewed, not copied, and the extra pairs become pairs of views into the same
// configuration. Changing or destroying it leaves these views dangling.
OAuthConfig::OAuthConfig(const LoginConfig& config)
    : authorize_url_(config.authorize_url), token_url_(config.token_url), scope_(config.scope) {
  for (const auto& [name, value] : config.extra_pairs) extra_pairs_.emplace_back(name, value);
  if (config.refresh_scope) refresh_scope_ = *config.refresh_scope;
}

// The pairs are views already and are copied as they are. refresh_scope_ stays empty, which keeps
// "scope" out of refresh_form.
OAuthConfig::OAuthConfig(const ProviderConfig& config)
    : authorize_url_(config.authorize_url),
      token_url_(config.token_url),
      scope_(config.scope),
      extra_pairs_(config.extra_pairs.begin(), config.extra_pairs.end()) {}

std::string form_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    // A plain char may be signed; a byte such as 0xC3 would then be negative and the shift below
    // would index outside kHex.
    const auto c = static_cast<unsigned char>(ch);
    if (stays(c)) {
      out += ch;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      // High half first, then low: 0xC3 gives "C" and "3".
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string form_body(const Pairs& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    // After the first pair the text holds at least "=", so an empty text reliably means that no
    // separator is due, even when a name and its value are empty.
    if (!out.empty()) out += '&';
    out += form_encode(name) + "=" + form_encode(value);
  }
  return out;
}

std::string auth_url(const OAuthConfig& config, std::string_view client_id, std::string_view redirect_uri,
                     std::string_view challenge, std::string_view state) {
  Pairs pairs = {{"client_id", std::string(client_id)},
                 {"redirect_uri", std::string(redirect_uri)},
                 {"response_type", "code"},
                 {"scope", std::string(config.scope())},
                 {"code_challenge", std::string(challenge)},
                 {"code_challenge_method", "S256"},
                 {"state", std::string(state)}};
  // Extra pairs go last and are not checked against the fixed ones, so a repeated name would
  // appear twice in the URL.
  for (const auto& [name, value] : config.extra_pairs()) pairs.emplace_back(name, value);
  std::string url(config.authorize_url());
  // Three cases: "/auth" gets "?", "/auth?a=b" gets "&", and an address ending in a bare "?" or in
  // "&" takes the pairs directly.
  const auto query = url.find('?');
  if (query == std::string::npos) {
    url += '?';
  } else if (query + 1 < url.size() && url.back() != '&') {
    url += '&';
  }
  return url + form_body(pairs);
}

Pairs token_form(const OAuthClient& client, const Pairs& pairs) {
  // The client identifies itself in the form body rather than in an Authorization header.
  Pairs form = {{"client_id", client.id}};
  if (client.secret) form.emplace_back("client_secret", *client.secret);
  form.insert(form.end(), pairs.begin(), pairs.end());
  return form;
}

Pairs refresh_form(const OAuthConfig& config, const OAuthClient& client, std::string_view refresh_token) {
  Pairs pairs = {{"refresh_token", std::string(refresh_token)}, {"grant_type", "refresh_token"}};
  if (const auto scope = config.refresh_scope()) pairs.emplace_back("scope", *scope);
  return token_form(client, pairs);
}

// The redirect address has to be the one given to auth_url, and the verifier the one its challenge
// was derived from, or the endpoint refuses the code.
TokenOutcome exchange_code(http::Client& http, const OAuthConfig& config, const OAuthClient& client,
                           std::string_view code, std::string_view verifier, std::string_view redirect_uri) {
  return post_token(http, config,
                    token_form(client, {{"code", std::string(code)},
                                        {"redirect_uri", std::string(redirect_uri)},
                                        {"grant_type", "authorization_code"},
                                        {"code_verifier", std::string(verifier)}}));
}

TokenOutcome refresh(http::Client& http, const OAuthConfig& config, const OAuthClient& client,
                     std::string_view refresh_token) {
  return post_token(http, config, refresh_form(config, client, refresh_token));
}

// Builds its form without refresh_form, so the configuration's own refresh scope is not added and
// "scope" appears once.
TokenOutcome refresh_for_scope(http::Client& http, const OAuthConfig& config, const OAuthClient& client,
                               std::string_view refresh_token, std::string_view scope) {
  return post_token(http, config,
                    token_form(client, {{"refresh_token", std::string(refresh_token)},
                                        {"grant_type", "refresh_token"},
                                        {"scope", std::string(scope)}}));
}

TokenOutcome post_token(http::Client& http, const OAuthConfig& config, const Pairs& form) {
  http::Request request;
  request.method = "POST";
  request.url = std::string(config.token_url());
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  request.body = form_body(form);
  const auto answer = http.send(request);
  // No response arrived, so this says nothing about the grant; Transient keeps it apart from a
  // dead sign-in.
  if (!answer) return common::err(AuthError{AuthError::Kind::Transient, "token: " + answer.error().text});
  const auto& response = *answer;
  return parse_token_response(static_cast<std::uint16_t>(response.status), response.body);
}

// Works in a fixed order: first the JSON must parse, then the status 200 selects the token path,
// and any other status is judged by its error word.
TokenOutcome parse_token_response(std::uint16_t status, std::string_view body) {
  // The answer may hold tokens: the reason names what is wrong, never a piece of the body.
  auto parsed = common::json_strict::parse(body, {.allow_duplicate_keys = true});
  if (const auto* error = std::get_if<common::json_strict::Error>(&parsed)) {
    // A repeated key is allowed, so the reader refuses for one of these two reasons only.
    const char* reason = *error == common::json_strict::Error::too_deep ? "nested too deep" : "syntax error";
    return common::err(AuthError{AuthError::Kind::Transient, "token: " + std::to_string(status) + ", not json: " + reason});
  }
  const auto answer = std::get<json>(std::move(parsed));
  if (status == 200) {
    // The object check comes first because a valid JSON answer may also be an array or a bare
    // value.
    const auto access = answer.is_object() ? optional_string(answer, "access_token") : std::nullopt;
    if (!access) return common::err(AuthError{AuthError::Kind::Transient, "token: 200 without access_token"});
    Tokens tokens{*access, optional_string(answer, "refresh_token"), optional_string(answer, "id_token"), 3600};
    const auto expires = answer.find("expires_in");
    // Takes only an integer that fits a signed 64-bit value; otherwise the 3600 set above stays. A
    // negative number is not stored as unsigned, so it skips the size check and is accepted.
    if (expires != answer.end() && expires->is_number_integer() &&
        !(expires->is_number_unsigned() && expires->get<std::uint64_t>() > std::uint64_t(INT64_MAX))) {
      tokens.expires_in = expires->get<std::int64_t>();
    }
    return tokens;
  }
  // From here on the status only appears in the Transient text. The error word alone picks the
  // kind, whether it came with 400 or 401.
  const auto error = string_member(answer, "error");
  const auto description = string_member(answer, "error_description");
  if (error == "invalid_grant" || error == "login_required" || error == "consent_required" ||
      error == "interaction_required") {
    return common::err(AuthError{AuthError::Kind::NeedsSignIn, description});
  }
  if (error == "invalid_client" || error == "deleted_client" || error == "unauthorized_client") {
    return common::err(AuthError{AuthError::Kind::ClientRejected, trim_end(error + " " + description)});
  }
  // With neither word present, "token: 429" plus two spaces is trimmed to "token: 429".
  return common::err(AuthError{AuthError::Kind::Transient,
                               trim_end("token: " + std::to_string(status) + " " + error + " " + description)});
}

common::Result<std::string, FetchError> get_json(http::Client& http, const std::string& url,
                                                std::string_view bearer) {
  http::Request request;
  request.url = url;
  request.headers = {{"Authorization", "Bearer " + std::string(bearer)}};
  auto answer = http.send(request);
  if (!answer) return common::err(FetchError{FetchError::Kind::Transient, answer.error().text});
  // Not const, so that the body can be moved out instead of copied.
  auto& response = *answer;
  if (response.status == 200) return std::move(response.body);
  // Kept apart from other failures so that the caller can tell a refused bearer from a passing
  // fault.
  if (response.status == 401) return common::err(FetchError{FetchError::Kind::Unauthorized, ""});
  // The body is quoted here, unlike in the token errors, but cut to 160 characters to keep the
  // message short.
  return common::err(FetchError{FetchError::Kind::Transient,
                                std::to_string(response.status) + ": " + first_characters(response.body, 160)});
}

}  // namespace oauth::token
