#pragma once

#include "common/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The claims of an ID token, read without any signature, issuer, audience or expiry check: callers
// compare them with their setup and take tokens only straight from the token endpoint over TLS.
namespace oauth::id_token {

struct IdClaims {
  std::string sub;
  std::string iss;
  std::string aud;
  std::int64_t exp = 0;
  std::optional<std::string> email;
  std::optional<std::string> hd;
  std::optional<std::string> name;
  std::optional<std::string> tid;
  std::optional<std::string> oid;
  std::optional<std::string> preferred_username;
  bool email_verified = false;  // true only for the JSON value true
};

struct ClaimsError {
  std::string text;  // "id_token: …"
};

common::Result<IdClaims, ClaimsError> claims_of(std::string_view token);

}  // namespace oauth::id_token
