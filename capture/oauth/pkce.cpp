/*
 * Draws the random texts of one flow from OpenSSL and derives from the verifier the challenge for
 * the authorization URL.
 */
#include "capture/oauth/pkce.h"

#include "capture/oauth/base64url.h"

#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <array>

namespace oauth::pkce {

common::Result<Pair, RandomError> generate() {
  std::array<unsigned char, 64> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    std::array<char, 256> text{};
    ERR_error_string_n(ERR_get_error(), text.data(), text.size());
    return common::err(RandomError{std::string("random: ") + text.data()});
  }
  const std::string_view all(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // The halves do not overlap, so the state, which travels in URLs, tells nothing about the
  // verifier.
  return Pair{base64url::encode(all.substr(0, 32)), base64url::encode(all.substr(32, 32))};
}

std::string challenge_for(std::string_view verifier) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  // The hash covers the verifier's text, not the 32 random bytes behind it.
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest.data());
  return base64url::encode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

}  // namespace oauth::pkce
