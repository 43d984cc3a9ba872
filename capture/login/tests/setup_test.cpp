/*
 * Checks how the two setup files, ai.json and oauth-clients.json, become a login setup, and how
 * that setup is then used. The texts at the top are JSON fragments that the tests join into whole
 * files, so a brace or comma that seems to be missing is added where the text is used. The tests
 * follow the stages of a sign-in: file text or folder to SetupOutcome, setup to the address of the
 * provider's page, ID token claims to an Identity or a Refusal, and at last a dead grant to its
 * reason text.
 */
#include "capture/login/setup.h"

#include "capture/oauth/token.h"
#include "testing/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace login::setup {
namespace {

namespace fs = std::filesystem;

// The letters come in both cases, so the tests can tell that the setup keeps the tenant as written
// and that the comparison with a token's tenant ignores case.
const std::string kTenant = "0a1B2c3D-4e5f-6789-abcd-ef0123456789";
const std::string kClientId = "11111111-2222-3333-4444-555555555555";
// The outer object stays open after the region: a test adds "}" for a bare Azure file, or a comma,
// more members and then "}".
const std::string kAzure =
    R"({"vendor":"azure","azure":{"endpoint":"https://acme.services.ai.azure.com","scope":"https://cognitiveservices.azure.com/.default","region":"swedencentral"})";
const std::string kStorage = R"("meetingStorage":{"vendor":"azure","account":"acme01","container":"meetings"})";
// A Microsoft sign-in takes no client secret: the built client has std::nullopt where this file
// has a text.
const std::string kMicrosoftClients =
    R"({"microsoft":{"tenantId":")" + kTenant + R"(","clientId":")" + kClientId + R"(","clientSecret":"ignored"}})";
// The blanks around gid stay in the built client, so a reader that trims them would fail the test
// of the sign-ins.
const std::string kGoogleClients = R"({"google":{"clientId":" gid ","clientSecret":"gsecret"}})";

// `sign_in` is a whole member, with its name and without a trailing comma. Each Google file also
// gets the storage member, yet the expected destinations have a null storage, so these files show
// too that it is not passed on for Google.
std::string google_ai(const std::string& sign_in) {
  return R"({"vendor":"google","google":{"project":"proj-1"},)" + sign_in + "," + kStorage + "}";
}

// The comparison is on text, so the order of the JSON members counts as well as their values.
std::string dump(const SetupOutcome& outcome) { return outcome.to_json().dump(); }

struct Pair {
  std::string name;
  std::string ai;
  // std::nullopt means that there is no oauth-clients.json; a file that exists but is not JSON has
  // its raw text here.
  std::optional<std::string> clients;
  std::string json;  // the SetupJson the UI gets
};

// A blank ai.json, or a Google part without a project, counts as no setup and not as an error,
// even beside good clients. Google needs a sign-in domain and a client secret, while Azure does
// without a domain. A missing clients file and one that is not JSON give the same reason. In the
// braces case 34 characters of the tenant plus two braces make 36, the length of a real GUID, so a
// check of the length alone would let it through.
TEST(LoginSetupFrom, DerivesTheSetupOfEachFilePair) {
  const std::vector<Pair> pairs = {
      {"blank", "  ", std::nullopt, R"({"state":"none","reason":null,"destination":null})"},
      {"google without project", R"({"vendor":"google","google":{}})", kGoogleClients,
       R"({"state":"none","reason":null,"destination":null})"},
      {"broken", R"({"vendor":"x"})", std::nullopt,
       R"({"state":"invalid","reason":"ai.json: unknown vendor","destination":null})"},
      {"hosted", R"({"vendor":"zemly","zemly":{"server":"https://live.example.com"}})", std::nullopt,
       R"({"state":"account","reason":null,"destination":{"vendor":"zemly","host":"live.example.com","region":null,)"
       R"("project":null,"provider":"none","domain":null,"tenantId":null,"storage":null}})"},
      {"azure, microsoft", kAzure + "," + kStorage + R"(,"signIn":{"domain":"acme.com"}})", kMicrosoftClients,
       R"({"state":"ready","reason":null,"destination":{"vendor":"azure","host":"acme.services.ai.azure.com",)"
       R"("region":"swedencentral","project":null,"provider":"microsoft","domain":"acme.com","tenantId":")" +
           kTenant + R"(","storage":{"account":"acme01","container":"meetings"}}})"},
      {"google", google_ai(R"("signIn":{"domain":"acme.com"})"), kGoogleClients,
       R"({"state":"ready","reason":null,"destination":{"vendor":"google","host":null,"region":"eu",)"
       R"("project":"proj-1","provider":"google","domain":"acme.com","tenantId":null,"storage":null}})"},
      // Domains compare without case: the setup keeps the domain in lower case.
      {"google, domain in capitals", google_ai(R"("signIn":{"domain":"ACME.COM"})"), kGoogleClients,
       R"({"state":"ready","reason":null,"destination":{"vendor":"google","host":null,"region":"eu",)"
       R"("project":"proj-1","provider":"google","domain":"acme.com","tenantId":null,"storage":null}})"},
      {"google, domain without dot", google_ai(R"("signIn":{"domain":"acme"})"), kGoogleClients,
       R"({"state":"invalid","reason":"ai.json: the sign-in domain is not a domain name","destination":null})"},
      {"google, no domain", google_ai(R"("signIn":{})"), kGoogleClients,
       R"({"state":"invalid","reason":"ai.json: no sign-in domain. Import the setup files from your IT person again",)"
       R"("destination":null})"},
      {"google, empty secret", google_ai(R"("signIn":{"domain":"acme.com"})"),
       R"({"google":{"clientId":"gid","clientSecret":""}})",
       R"({"state":"invalid","reason":"oauth-clients.json: no Google sign-in in it","destination":null})"},
      {"azure, no clients file", kAzure + "}", std::nullopt,
       R"({"state":"invalid","reason":"oauth-clients.json: no Microsoft sign-in in it","destination":null})"},
      {"azure, braces", kAzure + "}", R"({"microsoft":{"tenantId":"{)" + kTenant.substr(0, 34) + R"(}","clientId":")" +
                                        kClientId + R"("}})",
       R"({"state":"invalid","reason":"oauth-clients.json: the Microsoft ids are not GUIDs","destination":null})"},
      {"azure, clients not json", kAzure + "}", "nope",
       R"({"state":"invalid","reason":"oauth-clients.json: no Microsoft sign-in in it","destination":null})"},
  };
  // EXPECT_EQ goes on after a mismatch, so one run names each pair that fails.
  for (const auto& pair : pairs) EXPECT_EQ(dump(setup_from_text(pair.ai, pair.clients)), pair.json) << pair.name;
}

// The client id, redirect address, challenge and state are arguments of auth_url and not part of
// the config, so the test can pass short ones that differ from the setup's own client.
TEST(LoginSetupFrom, BuildsEachProvidersSignIn) {
  const auto microsoft = setup_from_text(kAzure + "}", kMicrosoftClients);
  // ASSERT ends the test when there is no setup, because the lines below dereference it.
  ASSERT_TRUE(microsoft.setup);
  EXPECT_EQ(microsoft.setup->provider, LoginProvider::Microsoft);
  EXPECT_EQ(microsoft.setup->expected_identity, kTenant);
  EXPECT_EQ(microsoft.setup->client, (oauth::token::OAuthClient{kClientId, std::nullopt}));
  const auto& ms = microsoft.setup->config;
  // "openid profile email offline_access " has 36 characters with its blanks and the scope from
  // ai.json has 44, which makes 80. Without offline_access Microsoft issues no refresh token.
  EXPECT_EQ(ms.scope.size(), 80u);
  // Microsoft's refresh request repeats the scope, while the Google config below has none for it.
  EXPECT_EQ(ms.refresh_scope, ms.scope);
  EXPECT_EQ(oauth::token::auth_url(ms, "cid", "http://127.0.0.1:51234", "chal", "st"),
            "https://login.microsoftonline.com/" + kTenant +
                "/oauth2/v2.0/authorize?client_id=cid&redirect_uri=http%3A%2F%2F127.0.0.1%3A51234&response_type=code"
                "&scope=openid+profile+email+offline_access+https%3A%2F%2Fcognitiveservices.azure.com%2F.default"
                "&code_challenge=chal&code_challenge_method=S256&state=st&prompt=select_account");
  EXPECT_EQ(ms.token_url, "https://login.microsoftonline.com/" + kTenant + "/oauth2/v2.0/token");

  const auto google = setup_from_text(google_ai(R"("signIn":{"domain":"acme.com"})"), kGoogleClients);
  ASSERT_TRUE(google.setup);
  EXPECT_EQ(google.setup->client, (oauth::token::OAuthClient{" gid ", "gsecret"}));
  const auto& g = google.setup->config;
  // "openid email profile " has 21 characters and the cloud-platform scope 46, which makes 67.
  EXPECT_EQ(g.scope.size(), 67u);
  EXPECT_FALSE(g.refresh_scope);
  // access_type=offline together with prompt=consent makes Google return a refresh token on a
  // repeated sign-in too. hd comes from the sign-in domain and only steers the choice of account,
  // so the claims still have to be checked afterwards.
  EXPECT_EQ(oauth::token::auth_url(g, "gid", "http://127.0.0.1:51234", "chal", "st"),
            "https://accounts.google.com/o/oauth2/v2/auth?client_id=gid&redirect_uri=http%3A%2F%2F127.0.0.1%3A51234"
            "&response_type=code&scope=openid+email+profile+https%3A%2F%2Fwww.googleapis.com%2Fauth%2Fcloud-platform"
            "&code_challenge=chal&code_challenge_method=S256&state=st&access_type=offline&prompt=consent&hd=acme.com");
  EXPECT_EQ(g.token_url, "https://oauth2.googleapis.com/token");
}

TEST(LoginSetupFrom, ReadsTheFolderOrTheBuiltInDefault) {
  const ::zemly::testing::TempDir temp("login-setup");
  const fs::path& folder = temp.path();
  // A folder without ai.json is not an error: the outcome is the hosted account.
  EXPECT_EQ(dump(setup_from_folder(folder, std::nullopt)),
            R"({"state":"account","reason":null,"destination":{"vendor":"zemly","host":"live.zemly.io","region":null,)"
            R"("project":null,"provider":"none","domain":null,"tenantId":null,"storage":null}})");
  // A directory of this name exists but cannot be read as a file, not even by root, whom missing
  // permission bits would not stop.
  fs::create_directory(folder / "ai.json");
  EXPECT_EQ(dump(setup_from_folder(folder, std::nullopt)),
            R"({"state":"invalid","reason":"ai.json: the file cannot be read","destination":null})");
}

// An argument of `{}` leaves the claim out, while " " gives a claim that is present but blank; the
// cases below need both.
oauth::id_token::IdClaims claims(std::optional<std::string> tid, std::optional<std::string> hd, bool verified,
                                 std::optional<std::string> email, std::optional<std::string> name,
                                 std::optional<std::string> preferred = std::nullopt) {
  oauth::id_token::IdClaims c;
  c.tid = std::move(tid);
  c.hd = std::move(hd);
  c.email_verified = verified;
  c.email = std::move(email);
  c.name = std::move(name);
  c.preferred_username = std::move(preferred);
  return c;
}

// For Microsoft the tenant decides and email_verified is ignored; a blank email gives way to the
// preferred username, and a blank name to the email. For Google the email must be verified and hd
// must match the domain without regard to case. Texts that are not blank are kept with their outer
// blanks, as " Ann " shows.
TEST(LoginSetupAccept, ChecksTheClaimsAgainstTheSetup) {
  const LoginSetup microsoft{LoginProvider::Microsoft, kTenant, {}, {}};
  const LoginSetup google{LoginProvider::Google, "acme.com", {}, {}};
  struct Case {
    std::string name;
    // A reference, so the two setups above must outlive the cases.
    const LoginSetup& setup;
    oauth::id_token::IdClaims claims;
    std::variant<Identity, Refusal> expected;
  };
  std::string upper = kTenant;
  // std::toupper is undefined for negative values other than EOF, hence the step through unsigned
  // char.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::vector<Case> cases = {
      {"tenant in other case", microsoft, claims(upper, {}, false, "a@acme.com", " Ann "), Identity{"a@acme.com", " Ann "}},
      {"other tenant", microsoft, claims(kClientId, {}, false, "a@acme.com", "Ann"),
       Refusal{"Use your work account from the directory in your setup files"}},
      {"no tenant", microsoft, claims({}, {}, false, "a@acme.com", "Ann"),
       Refusal{"Use your work account from the directory in your setup files"}},
      {"preferred username", microsoft, claims(kTenant, {}, false, " ", "  ", "ann@acme.com"),
       Identity{"ann@acme.com", "ann@acme.com"}},
      {"no email", microsoft, claims(kTenant, {}, false, {}, "Ann", " "), Refusal{"the ID token carries no email"}},
      {"google", google, claims({}, "acme.com", true, "a@acme.com", "Ann"), Identity{"a@acme.com", "Ann"}},
      {"unverified", google, claims({}, "acme.com", false, "a@acme.com", "Ann"), Refusal{"Use your acme.com account"}},
      {"domain in other case", google, claims({}, "Acme.COM", true, "a@acme.com", "Ann"), Identity{"a@acme.com", "Ann"}},
      {"other domain", google, claims({}, "globex.com", true, "a@acme.com", "Ann"), Refusal{"Use your acme.com account"}},
      {"google without email", google, claims({}, "acme.com", true, {}, "Ann"),
       Refusal{"the ID token carries no email"}},
  };
  for (const auto& c : cases) {
    const auto got = c.setup.accept(c.claims);
    // Both branches are turned into the variant, since the conditional operator needs one common
    // type. The comparison then also tells an Identity from a Refusal.
    EXPECT_EQ(got ? decltype(c.expected)(*got) : decltype(c.expected)(got.error()), c.expected) << c.name;
  }
}

// A code counts only as a whole number: AADSTS500761 begins with AADSTS50076 but does not match,
// and the search goes on behind it to find the real one. Other Microsoft texts are cut to their
// first sentence without its dot, and " ... " leaves nothing, so the colon goes too. Google texts
// stay whole, even an empty one.
TEST(LoginSetupDeadReason, ExplainsADeadGrant) {
  // Of this text only the part before the first full stop is kept; the issue date, the line break
  // and the trace id are dropped.
  const std::string expired =
      "AADSTS700082: The refresh token has expired due to inactivity. The token was issued on 2024-01-01.\r\n"
      "Trace ID: abc";
  const std::vector<std::tuple<LoginProvider, std::string, std::string>> cases = {
      {LoginProvider::Microsoft, "AADSTS70043: The refresh token has expired", "Your organisation asks you to sign in again"},
      {LoginProvider::Microsoft, "x AADSTS53003", "Your organisation asks you to sign in again"},
      {LoginProvider::Microsoft, "AADSTS500761 and AADSTS50076.", "Your organisation asks you to sign in again"},
      {LoginProvider::Microsoft, "AADSTS500761: no", "invalid_grant: AADSTS500761: no"},
      {LoginProvider::Microsoft, expired,
       "invalid_grant: AADSTS700082: The refresh token has expired due to inactivity"},
      {LoginProvider::Microsoft, " ... ", "invalid_grant"},
      {LoginProvider::Google, "", "invalid_grant: "},
      {LoginProvider::Google, "reauth: invalid_rapt", "Your organisation asks you to sign in again"},
      {LoginProvider::Google, "Token has been expired or revoked.", "invalid_grant: Token has been expired or revoked."},
  };
  for (const auto& [provider, description, reason] : cases) EXPECT_EQ(dead_reason(provider, description), reason) << description;
}

}  // namespace
}  // namespace login::setup
