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
  const auto pair = std::get<pkce::Pair>(pkce::generate());
  EXPECT_EQ(pair.verifier.size(), 43u);
  EXPECT_EQ(pair.state.size(), 43u);
  EXPECT_NE(pair.verifier, pair.state);
  EXPECT_EQ(pair.verifier.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  EXPECT_NE(std::get<pkce::Pair>(pkce::generate()).verifier, pair.verifier);
}

TEST(Base64Url, RoundTripsAndRefusesPaddingAndForeignCharacters) {
  for (const std::string bytes : {"", "f", "fo", "foo", "foob", "\xff\xfe\xfd"}) {
    EXPECT_EQ(std::get<std::string>(base64url::decode(base64url::encode(bytes))), bytes);
  }
  EXPECT_EQ(base64url::encode("\xfb\xff"), "-_8");
  EXPECT_TRUE(std::holds_alternative<base64url::DecodeError>(base64url::decode("Zm8=")));
  EXPECT_TRUE(std::holds_alternative<base64url::DecodeError>(base64url::decode("Zm+v")));
  EXPECT_TRUE(std::holds_alternative<base64url::DecodeError>(base64url::decode("Zm9vY")));
}

}  // namespace
}  // namespace oauth
