// The saved connection through the real Secret Service (a keyring of the test's own session bus).

#include "capture/calendar/secrets.h"

#include <gtest/gtest.h>

namespace calendar::secrets {
namespace {

TEST(KeyringTest, TheSavedConnectionMakesARoundTrip) {
  const auto store = keychain::secret_service();
  ASSERT_EQ(remove(*store, "google"), std::nullopt);
  EXPECT_TRUE(std::holds_alternative<keychain::NotFound>(read(*store, "google")));

  const StoredConnection saved{"ann@acme.com", "1//refresh-token"};
  ASSERT_EQ(write(*store, "google", saved), std::nullopt);
  EXPECT_EQ(std::get<std::string>(store->read(kService, "google")),
            R"({"account":"ann@acme.com","refreshToken":"1//refresh-token"})");
  const auto read_back = read(*store, "google");
  ASSERT_TRUE(std::holds_alternative<StoredConnection>(read_back));
  EXPECT_EQ(std::get<StoredConnection>(read_back), saved);

  ASSERT_EQ(remove(*store, "google"), std::nullopt);
  EXPECT_TRUE(std::holds_alternative<keychain::NotFound>(read(*store, "google")));
  EXPECT_EQ(remove(*store, "google"), std::nullopt);  // already gone counts as removed
}

}  // namespace
}  // namespace calendar::secrets
