#include "fake_host.h"

#include "capture/login/access.h"
#include "capture/login/commands.h"
#include "capture/login/load.h"
#include "capture/login/secrets.h"

#include <future>
#include <thread>

namespace login::access {
namespace {

using testing::SignInFixture;

// Ann is signed in with a saved refresh token the fake provider knows.
class Broker : public SignInFixture {
 protected:
  void SetUp() override {
    SignInFixture::SetUp();
    host_->store.write(secrets::kService, "google-cloud",
                       R"({"email":"ann@acme.com","name":"Ann","refreshToken":"saved-refresh"})");
    provider_.accept_refresh_token("saved-refresh");
    provider_.set_expires_in(1000);
    load::start(start());
    host_->wait_for("signedIn");
  }

  AppBroker broker() { return AppBroker(*state_); }
  std::string token(bool fresh = false) { return std::get<Issued>(broker().access_token(fresh)).token; }
  std::optional<std::string> last_error() {
    std::lock_guard lock(state_->inner_mutex);
    return state_->inner.last_error;
  }
};

TEST_F(Broker, TenConcurrentRequestsShareOneRefresh) {
  std::vector<std::future<AiAnswer>> answers;
  for (int i = 0; i < 10; ++i) {
    answers.push_back(std::async(std::launch::async, [this] { return broker().access_token(false); }));
  }
  std::set<std::string> tokens;
  for (auto& answer : answers) tokens.insert(std::get<Issued>(answer.get()).token);
  EXPECT_EQ(tokens.size(), 1u);
  EXPECT_EQ(provider_.refresh_requests(), 1);
  EXPECT_EQ(provider_.max_concurrent_refreshes(), 1);
}

TEST_F(Broker, ReusesACachedTokenOnlyWithMoreThan300SecondsLeft) {
  const auto first = token();  // expires 1000 s from now
  host_->clock += 699;         // 301 s left
  EXPECT_EQ(token(), first);
  EXPECT_EQ(provider_.refresh_requests(), 1);
  host_->clock += 1;  // 300 s left
  EXPECT_NE(token(), first);
  EXPECT_EQ(provider_.refresh_requests(), 2);
  EXPECT_NE(token(true), token());  // fresh never takes the cache
}

TEST_F(Broker, ATransientFailureFallsBackToATokenThatIsStillValid) {
  const auto first = token();
  host_->clock += 900;  // 100 s left
  provider_.script_token({{503, R"({"error":"temporarily_unavailable"})"}});
  EXPECT_EQ(token(), first);
  EXPECT_EQ(last_error(), "token: 503 temporarily_unavailable");

  provider_.script_token({{503, "{}"}});
  EXPECT_EQ(std::get<AccessDenied>(broker().access_token(true)),
            (AccessDenied{AccessDenied::Kind::Offline, "token: 503"}));  // fresh: no fallback
  EXPECT_EQ(commands::status_get(*state_)["status"], "signedIn");

  EXPECT_NE(token(), first);  // a good refresh clears the error
  EXPECT_EQ(last_error(), std::nullopt);
}

TEST_F(Broker, AnIdTokenForSomeoneElseNeedsANewSignIn) {
  provider_.set_claims(claims_for("bob@acme.com"), true);
  const auto events = host_->views().size();
  EXPECT_EQ(std::get<AccessDenied>(broker().access_token(false)).kind, AccessDenied::Kind::NeedsSignIn);
  const auto view = commands::status_get(*state_);
  EXPECT_EQ(view["status"], "needsSignIn");
  EXPECT_EQ(view["reason"], "the refreshed token names bob@acme.com");
  EXPECT_EQ(host_->store.value(secrets::kService, "google-cloud"), std::nullopt);
  EXPECT_EQ(host_->views().size(), events + 1);
  EXPECT_EQ(std::get<AccessDenied>(broker().access_token(false)).kind, AccessDenied::Kind::NeedsSignIn);
}

TEST_F(Broker, ADeadRefreshTokenNeedsANewSignIn) {
  provider_.script_token({{400, R"({"error":"invalid_grant","error_description":"Token has been revoked."})"}});
  EXPECT_EQ(std::get<AccessDenied>(broker().access_token(false)).kind, AccessDenied::Kind::NeedsSignIn);
  EXPECT_EQ(commands::status_get(*state_)["reason"], "invalid_grant: Token has been revoked.");
}

TEST_F(Broker, KeepsARotatedRefreshToken) {
  provider_.set_rotate_refresh_tokens(true);
  token();
  EXPECT_EQ(host_->store.value(secrets::kService, "google-cloud"),
            R"({"email":"ann@acme.com","name":"Ann","refreshToken":"refresh-1"})");
}

TEST_F(Broker, ASignOutDuringASlowRefreshCachesNothing) {
  provider_.hold_tokens();
  auto answer = std::async(std::launch::async, [this] { return broker().access_token(false); });
  provider_.wait_until_held(1);
  EXPECT_EQ(commands::sign_out(*state_), std::nullopt);
  provider_.release_tokens();
  EXPECT_EQ(std::get<AccessDenied>(answer.get()).kind, AccessDenied::Kind::SignedOut);
  std::lock_guard lock(state_->inner_mutex);
  EXPECT_FALSE(state_->inner.cache[0]);
}

TEST_F(Broker, TheStorageSlotIsForMicrosoftSignInsOnly) {
  EXPECT_EQ(std::get<Denied>(broker().storage_token(false)).kind, Denied::Kind::NoStorage);
  EXPECT_EQ(provider_.token_requests(), 0);
}

TEST(StorageRefusal, TellsRefusalsFromPassingFailures) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"token: 400 invalid_scope The scope is wrong", "HTTP 400 invalid_scope"},
      {"token: 400 invalid_scope AADSTS70011: The provided value", "AADSTS70011"},
      {"token: 403", "HTTP 403"},
      {"token: 429 too_many", std::nullopt},
      {"token: 408 x", std::nullopt},
      {"token: 500 server_error", std::nullopt},
      {"token: 400 temporarily_unavailable", std::nullopt},
      {"token: http: Timeout was reached", std::nullopt},
      {"random", std::nullopt},
  };
  for (const auto& [text, refusal] : cases) EXPECT_EQ(storage_refusal(text), refusal) << text;
  EXPECT_EQ(entra_code("invalid_grant AADSTS50173: expired"), "AADSTS50173");
  EXPECT_EQ(entra_code("first line\nsecond"), "first line");
  EXPECT_EQ(entra_code(std::string(200, 'x')), std::string(120, 'x'));
}

}  // namespace
}  // namespace login::access
