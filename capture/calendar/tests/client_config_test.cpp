/*
 * Checks how the Google OAuth client is taken from a JSON text and from the file in the app data
 * folder: an incomplete, mistyped or unreadable entry must give no client at all.
 */
#include "capture/calendar/client_config.h"

#include "testing/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace calendar::client_config {
namespace {

using oauth::token::OAuthClient;

TEST(ClientsFile, TakesTheGoogleClientOnlyWithIdAndSecret) {
  struct Case {
    std::optional<std::string> text;
    bool secret_required;
    std::optional<OAuthClient> expected;
  };
  // The last two rows set the limits: an empty secret becomes an absent one where no secret is
  // required, and blanks around the id are kept as they are.
  const std::vector<Case> cases = {
      {std::nullopt, true, std::nullopt},
      {"not json", true, std::nullopt},
      {"[]", true, std::nullopt},
      {R"({"microsoft":{"clientId":"m","tenantId":"t"}})", true, std::nullopt},
      {R"({"google":{"clientId":42,"clientSecret":"s"}})", true, std::nullopt},
      {R"({"google":{"clientId":"","clientSecret":"s"}})", true, std::nullopt},
      {R"({"google":{"clientId":"id","clientSecret":""}})", true, std::nullopt},
      {R"({"google":{"clientId":"id","clientSecret":""}})", false, OAuthClient{"id", std::nullopt}},
      {R"({"google":{"clientId":" id ","clientSecret":"s"}})", true, OAuthClient{" id ", "s"}},
  };
  for (const auto& c : cases) EXPECT_EQ(client_from(c.text, c.secret_required), c.expected) << c.text.value_or("-");
}

// A one-value enum is enough here, as load_clients takes the provider type as a template argument.
enum class Provider { Google };

TEST(ClientsFile, LoadsTheCalendarsClientsFromTheAppDataFolder) {
  const zemly::testing::TempDir app_data;
  EXPECT_TRUE(load_clients<Provider>(std::nullopt).empty());
  EXPECT_TRUE(load_clients<Provider>(app_data.path()).empty());

  std::ofstream(app_data / "oauth-clients.json") << R"({"google":{"clientId":"gid","clientSecret":"gs"}})";
  EXPECT_EQ(load_clients<Provider>(app_data.path()),
            (std::map<Provider, OAuthClient>{{Provider::Google, {"gid", "gs"}}}));

  // The byte 0xff is not valid UTF-8, so the whole file is refused although its structure is
  // right.
  std::ofstream(app_data / "oauth-clients.json") << "{\"google\":{\"clientId\":\"g\xff\",\"clientSecret\":\"gs\"}}";
  EXPECT_EQ(read_override_file(app_data.path()), std::nullopt);
  EXPECT_TRUE(load_clients<Provider>(app_data.path()).empty());
}

}  // namespace
}  // namespace calendar::client_config
