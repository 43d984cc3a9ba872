/*
 * Feeds hand-made tokens to claims_of and compares the error text or the claims that come back.
 * token_with builds a token around a JSON payload, and error_of turns the outcome into one text
 * for the checks on bad tokens.
 */
#include "capture/oauth/base64url.h"
#include "capture/oauth/id_token.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace oauth::id_token {
namespace {

// Only the payload varies; header and signature are fixed, as claims_of checks no signature.
std::string token_with(const std::string& payload) { return "eyJhbGciOiJub25lIn0." + base64url::encode(payload) + ".sig"; }

std::string error_of(const std::string& token) {
  const auto got = claims_of(token);
  // A token accepted by mistake gives a text that matches no expected error, so the comparison
  // fails instead of reading a missing error.
  return got ? "<claims>" : got.error().text;
}

TEST(IdTokenClaims, RefusesMalformedTokens) {
  // Required claims must have the right type: an audience list, a fraction and a quoted number
  // count as absent, and so does 18446744073709551615, which is above the int64 maximum of
  // 9223372036854775807.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a.b", "id_token: not three segments"},
      {"a.b.c.d", "id_token: not three segments"},
      {token_with(R"({"iss":"i","aud":"a","exp":1})"), "id_token: no sub"},
      {token_with(R"({"sub":"s","aud":"a","exp":1})"), "id_token: no iss"},
      {token_with(R"({"sub":"s","iss":"i","aud":["a"],"exp":1})"), "id_token: no aud"},
      {token_with(R"({"sub":"s","iss":"i","aud":"a","exp":1.5})"), "id_token: no exp"},
      {token_with(R"({"sub":"s","iss":"i","aud":"a","exp":"1"})"), "id_token: no exp"},
      {token_with(R"({"sub":"s","iss":"i","aud":"a","exp":18446744073709551615})"), "id_token: no exp"},
  };
  for (const auto& [token, text] : cases) EXPECT_EQ(error_of(token), text) << token;
  // The payload has '=' padding, which base64url::decode refuses; the two checks leave the wording
  // open but rule out a complaint about a missing sub.
  EXPECT_TRUE(error_of("a.Zm8=.c").starts_with("id_token: ")) << error_of("a.Zm8=.c");
  EXPECT_NE(error_of("a.Zm8=.c"), "id_token: no sub");
  // An empty payload decodes to no bytes and fails as JSON.
  EXPECT_TRUE(error_of("a..c").starts_with("id_token: [json.exception.parse_error")) << error_of("a..c");
}

TEST(IdTokenClaims, ReadsTheClaims) {
  const auto got = claims_of(token_with(
      R"({"sub":"s","iss":"https://login","aud":"c","exp":-3,"email":"a@b.com","hd":"b.com","name":"A B",)"
      R"("tid":"t","oid":"o","preferred_username":"ab","email_verified":true})"));
  const auto& claims = got.value();
  EXPECT_EQ(claims.sub, "s");
  EXPECT_EQ(claims.iss, "https://login");
  EXPECT_EQ(claims.aud, "c");
  EXPECT_EQ(claims.exp, -3);
  EXPECT_EQ(claims.email, "a@b.com");
  EXPECT_EQ(claims.hd, "b.com");
  EXPECT_EQ(claims.name, "A B");
  EXPECT_EQ(claims.tid, "t");
  EXPECT_EQ(claims.oid, "o");
  EXPECT_EQ(claims.preferred_username, "ab");
  EXPECT_TRUE(claims.email_verified);

  const auto plain =
      claims_of(token_with(R"({"sub":"s","iss":"i","aud":"a","exp":1,"email_verified":"true","email":5})")).value();
  EXPECT_FALSE(plain.email_verified);  // the string "true" is not the value true
  // An optional claim of the wrong type is left empty and does not fail the token.
  EXPECT_FALSE(plain.email);
}

}  // namespace
}  // namespace oauth::id_token
