/*
 * Reads the claims from an ID token's middle segment. claims_of splits the token at its dots,
 * decodes and parses the payload, then copies the claims out. The first problem ends the work with
 * an error that names it.
 */
#include "capture/oauth/id_token.h"

#include "capture/oauth/base64url.h"

#include <nlohmann/json.hpp>

#include <vector>

namespace oauth::id_token {
namespace {

using nlohmann::json;

std::optional<std::string> optional_text(const json& claims, const char* key) {
  const auto it = claims.find(key);
  if (it == claims.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The pointer leads into claims, so it holds only while that object lives unchanged.
const std::string* required_text(const json& claims, const char* key) {
  const auto it = claims.find(key);
  return it != claims.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

}  // namespace

common::Result<IdClaims, ClaimsError> claims_of(std::string_view token) {
  std::vector<std::string_view> pieces;
  // Empty pieces count too: "a.b." gives three, the last one empty, and an empty token gives one.
  for (std::size_t start = 0;;) {
    const auto dot = token.find('.', start);
    pieces.push_back(token.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (pieces.size() != 3) return common::err(ClaimsError{"id_token: not three segments"});

  auto payload = base64url::decode(pieces[1]);
  if (!payload) return common::err(ClaimsError{"id_token: " + payload.error().text});
  json claims;
  try {
    claims = json::parse(*payload);
  } catch (const json::parse_error& error) {
    return common::err(ClaimsError{std::string("id_token: ") + error.what()});
  }
  if (!claims.is_object()) return common::err(ClaimsError{"id_token: no sub"});

  IdClaims out;
  for (const auto& [key, field] : {std::pair{"sub", &out.sub}, std::pair{"iss", &out.iss}, std::pair{"aud", &out.aud}}) {
    const std::string* value = required_text(claims, key);
    if (!value) return common::err(ClaimsError{std::string("id_token: no ") + key});
    *field = *value;
  }
  const auto exp = claims.find("exp");
  // The parser stores non-negative integers as unsigned, so a value above INT64_MAX has to be
  // refused before the signed read below. A number with a fraction or exponent, such as 1e9, is no
  // integer here and is refused as well.
  if (exp == claims.end() || !exp->is_number_integer() ||
      (exp->is_number_unsigned() && exp->get<std::uint64_t>() > std::uint64_t(INT64_MAX))) {
    return common::err(ClaimsError{"id_token: no exp"});
  }
  out.exp = exp->get<std::int64_t>();
  // From here on, a claim that is absent or of the wrong type is left empty instead of failing the
  // token.
  out.email = optional_text(claims, "email");
  out.hd = optional_text(claims, "hd");
  out.name = optional_text(claims, "name");
  out.tid = optional_text(claims, "tid");
  out.oid = optional_text(claims, "oid");
  out.preferred_username = optional_text(claims, "preferred_username");
  const auto verified = claims.find("email_verified");
  // Only the JSON boolean true counts; the string "true" gives false.
  out.email_verified = verified != claims.end() && verified->is_boolean() && verified->get<bool>();
  return out;
}

}  // namespace oauth::id_token
