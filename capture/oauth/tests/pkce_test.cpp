/*
 * Checks the PKCE challenge, the shape of generated pairs and the base64url coding they rest on.
 */
#include "capture/oauth/base64url.h"
#include "capture/oauth/pkce.h"

#include <gtest/gtest.h>

namespace oauth {
namespace {

TEST(Pkce, MatchesTheRfc7636Vector) {
  EXPECT_EQ(pkce::challenge_for("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(Pkce, GeneratesTwoDifferentUrlSafeTexts) {
  const auto pair = pkce::generate().value();
  EXPECT_EQ(pair.verifier.size(), 43u);
  EXPECT_EQ(pair.state.size(), 43u);
  EXPECT_NE(pair.verifier, pair.state);
  EXPECT_EQ(pair.verifier.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  EXPECT_NE(pkce::generate().value().verifier, pair.verifier);
}

TEST(Base64Url, RoundTripsAndRefusesPaddingAndForeignCharacters) {
  // Lengths 0 to 4 cover each remainder modulo 3, where the unpadded ending differs.
  for (const std::string bytes : {"", "f", "fo", "foo", "foob", "\xff\xfe\xfd"}) {
    EXPECT_EQ(base64url::decode(base64url::encode(bytes)).value(), bytes);
  }
  // The bits 111110 111111 1111 give 62, 63 and, filled up with two zeros, 60: '-', '_' and '8'.
  EXPECT_EQ(base64url::encode("\xfb\xff"), "-_8");
  EXPECT_FALSE(base64url::decode("Zm8=").ok());
  EXPECT_FALSE(base64url::decode("Zm+v").ok());
  // Five characters leave one over, whose 6 bits are too few for a byte.
  EXPECT_FALSE(base64url::decode("Zm9vY").ok());
}

}  // namespace
}  // namespace oauth
