#pragma once

#include "common/result.h"

#include <string>
#include <string_view>

// The PKCE verifier and the state of one browser flow, and the S256 challenge (RFC 7636).
namespace oauth::pkce {

struct Pair {
  std::string verifier;  // 43 characters of base64url
  std::string state;     // 43 characters of base64url
};

struct RandomError {
  std::string text;  // "random: …"
};

// 64 bytes of the system's secure random source: the first 32 make the verifier, the rest the state.
common::Result<Pair, RandomError> generate();

// Base64url (unpadded) of the SHA-256 of the verifier's bytes: 43 characters.
std::string challenge_for(std::string_view verifier);

}  // namespace oauth::pkce
