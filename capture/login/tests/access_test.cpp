/*
 * Runs access-token and storage-token requests through the broker against a fake identity
 * provider, an in-memory keychain and a clock the test moves by hand. A fixture saves a sign-in,
 * loads it, and leaves the state signed in before the first request. From there a request is
 * answered from the cached token, by a refresh at the provider, or with a denial, and the tests
 * tell these apart by the token text and the provider's request counts. Scripted answers stand for
 * failures, and held answers or held keychain writes freeze one thread so that the order of events
 * is fixed.
 */
#include "fake_host.h"

#include "capture/login/access.h"
#include "capture/login/commands.h"
#include "capture/login/load.h"
#include "capture/login/secrets.h"

#include <chrono>
#include <future>
#include <limits>
#include <set>
#include <thread>

namespace login::access {
namespace {

using testing::SignInFixture;

// Ann is signed in with a saved refresh token the fake provider knows.
class Broker : public SignInFixture {
 protected:
  void SetUp() override {
    SignInFixture::SetUp();
    // The entry has to be in the store before load::start reads it. The wait at the end keeps a
    // test's first request from arriving while the sign-in is still loading.
    host_->store.write(secrets::kService, "google-cloud",
                       R"({"email":"ann@acme.com","name":"Ann","refreshToken":"saved-refresh"})");
    provider_.accept_refresh_token("saved-refresh");
    // The clock starts at 1000000 and stands still unless a test moves it, so a token issued now
    // expires at 1001000.
    provider_.set_expires_in(1000);
    load::start(start());
    host_->wait_for("signedIn");
  }

  AppBroker broker() { return AppBroker(*state_); }
  // std::get throws when the answer is a denial, so a test that uses this helper fails there
  // instead of comparing an empty token.
  std::string token(bool fresh = false) { return std::get<Issued>(broker().access_token(fresh)).token; }
  std::optional<std::string> last_error() {
    std::lock_guard lock(state_->inner_mutex);
    return state_->inner.last_error;
  }
};

// The requests race with an empty cache: one of them refreshes and the others must end up with its
// token. A set of size 1 shows that all ten answers were equal, and the provider's counters show
// that no second refresh ran, neither at the same time nor later.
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

// The limit is exclusive: at 1000699 the token has 301 s left and is reused, at 1000700 it has
// exactly 300 s left and is replaced.
TEST_F(Broker, ReusesACachedTokenOnlyWithMoreThan300SecondsLeft) {
  const auto first = token();  // expires 1000 s from now
  host_->clock += 699;         // 301 s left
  EXPECT_EQ(token(), first);
  EXPECT_EQ(provider_.refresh_requests(), 1);
  host_->clock += 1;  // 300 s left
  EXPECT_NE(token(), first);
  EXPECT_EQ(provider_.refresh_requests(), 2);
  const auto cached = token();
  EXPECT_NE(token(true), cached);  // fresh never takes the cache
}

TEST_F(Broker, ATransientFailureFallsBackToATokenThatIsStillValid) {
  const auto first = token();
  host_->clock += 900;  // 100 s left
  // With 100 s left the cached token is below the reuse limit, so a refresh is tried first. Only
  // when that fails does the old token serve, and the failure is still recorded as the last error.
  provider_.script_token({{503, R"({"error":"temporarily_unavailable"})"}});
  EXPECT_EQ(token(), first);
  EXPECT_EQ(last_error(), "token: 503 temporarily_unavailable");

  // The body has no error field, so the message ends after the HTTP status.
  provider_.script_token({{503, "{}"}});
  EXPECT_EQ(std::get<AccessDenied>(broker().access_token(true)),
            (AccessDenied{AccessDenied::Kind::Offline, "token: 503"}));  // fresh: no fallback
  EXPECT_EQ(commands::status_get(*state_)["status"], "signedIn");

  // The scripted answers are used up and the clock has not moved, so this request refreshes again
  // and now succeeds.
  EXPECT_NE(token(), first);  // a good refresh clears the error
  EXPECT_EQ(last_error(), std::nullopt);
}

TEST_F(Broker, AnIdTokenForSomeoneElseNeedsANewSignIn) {
  provider_.set_claims(claims_for("bob@acme.com"), true);
  // Counted before the request, so that exactly one status event can be tied to the change to
  // needsSignIn.
  const auto events = host_->views().size();
  EXPECT_EQ(std::get<AccessDenied>(broker().access_token(false)).kind, AccessDenied::Kind::NeedsSignIn);
  const auto view = commands::status_get(*state_);
  EXPECT_EQ(view["status"], "needsSignIn");
  EXPECT_EQ(view["reason"], "the refreshed token names bob@acme.com");
  // The saved entry is already gone when the denial is returned; the second request below is
  // therefore refused as well.
  EXPECT_EQ(host_->store.value(secrets::kService, "google-cloud"), std::nullopt);
  EXPECT_EQ(host_->views().size(), events + 1);
  EXPECT_EQ(std::get<AccessDenied>(broker().access_token(false)).kind, AccessDenied::Kind::NeedsSignIn);
}

// Unlike a 503, invalid_grant ends the sign-in. The reason shown is the provider's error and its
// description, joined by a colon.
TEST_F(Broker, ADeadRefreshTokenNeedsANewSignIn) {
  provider_.script_token({{400, R"({"error":"invalid_grant","error_description":"Token has been revoked."})"}});
  EXPECT_EQ(std::get<AccessDenied>(broker().access_token(false)).kind, AccessDenied::Kind::NeedsSignIn);
  EXPECT_EQ(commands::status_get(*state_)["reason"], "invalid_grant: Token has been revoked.");
}

TEST_F(Broker, KeepsARotatedRefreshToken) {
  provider_.set_rotate_refresh_tokens(true);
  token();
  const std::string kept = R"({"email":"ann@acme.com","name":"Ann","refreshToken":"refresh-1"})";
  // The access token may be returned before the rotated refresh token is saved, so the store is
  // polled for up to 30 s. The check after the loop reports the difference if the time runs out.
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
       host_->store.value(secrets::kService, "google-cloud") != kept && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(host_->store.value(secrets::kService, "google-cloud"), kept);
}

// A rotated refresh token whose save waits for a locked keyring (nobody answers its prompt) holds up
// neither the access token that came with it nor the refreshes after it, which use the rotated one:
// the saved one is spent.
TEST_F(Broker, ARotatedTokenWaitingForTheKeyringHoldsNothingUp) {
  using namespace std::chrono_literals;
  provider_.set_rotate_refresh_tokens(true);
  host_->store.hold_writes();
  // The first request refreshes because nothing is cached yet, the second because it is fresh.
  // That makes two refreshes while the first rotated token is still unsaved.
  for (const bool fresh : {false, true}) {
    auto answer = std::async(std::launch::async, [this, fresh] { return broker().access_token(fresh); });
    ASSERT_EQ(answer.wait_for(20s), std::future_status::ready) << "the access token waited for the keyring";
    EXPECT_TRUE(std::holds_alternative<Issued>(answer.get()));
  }
  // Shows that a keychain write really was stuck; without this the test would also pass if no save
  // had been tried.
  EXPECT_TRUE(host_->store.wait_until_held());
  EXPECT_EQ(commands::status_get(*state_)["status"], "signedIn");
  EXPECT_EQ(provider_.refresh_requests(), 2);
}

TEST_F(Broker, ASignOutDuringASlowRefreshCachesNothing) {
  provider_.hold_tokens();
  auto answer = std::async(std::launch::async, [this] { return broker().access_token(false); });
  // The refresh must have reached the provider before the sign-out, otherwise the request could be
  // denied without ever having a late answer to drop.
  provider_.wait_until_held(1);
  EXPECT_EQ(commands::sign_out(*state_), std::nullopt);
  provider_.release_tokens();
  EXPECT_EQ(std::get<AccessDenied>(answer.get()).kind, AccessDenied::Kind::SignedOut);
  std::lock_guard lock(state_->inner_mutex);
  EXPECT_FALSE(state_->inner.cache[0]);
}

TEST_F(Broker, ABurstBehindAFailingRefreshCausesOneRefresh) {
  const auto first = token();
  host_->clock += 900;  // 100 s left: every request below goes to the refresher
  // One failure for each refresh expected after the first: the held one, the second held one, and
  // the fresh request. A waiter that asked for itself would use up an answer meant for a later
  // step.
  provider_.script_token({{503, "{}"}, {503, "{}"}, {503, "{}"}});
  // Returns once the provider holds the request, so the caller knows that a refresh is under way.
  // The answers have to be held anew each time, because the previous round released them.
  const auto held = [this] {
    provider_.hold_tokens();
    auto holder = std::async(std::launch::async, [this] { return broker().access_token(false); });
    provider_.wait_until_held(1);
    return holder;
  };
  auto holder = held();
  // Each waiter reads the clock after it noted the slot's generation, then waits for the
  // refresher, so the held refresh's outcome is remembered while they wait.
  const int reads = host_->clock_reads;
  std::vector<std::future<AiAnswer>> waiters;
  for (int i = 0; i < 9; ++i) {
    waiters.push_back(std::async(std::launch::async, [this] { return broker().access_token(false); }));
  }
  // The deadline keeps a waiter that never reads the clock from hanging the test; the answers are
  // then released anyway.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (host_->clock_reads < reads + 9 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  provider_.release_tokens();
  EXPECT_EQ(std::get<Issued>(holder.get()).token, first);  // the earlier token, as the refresh failed
  // The waiters take that earlier token over instead of asking again, one after another.
  for (auto& waiter : waiters) EXPECT_EQ(std::get<Issued>(waiter.get()).token, first);
  // One refresh for the first token and one for the held request; the nine waiters added none.
  EXPECT_EQ(provider_.refresh_requests(), 2);

  // A fresh request never takes such a fallback over: it asks itself and gets no earlier token.
  auto again = held();
  auto fresh = std::async(std::launch::async, [this] { return broker().access_token(true); });
  provider_.release_tokens();
  EXPECT_EQ(std::get<Issued>(again.get()).token, first);
  EXPECT_EQ(std::get<AccessDenied>(fresh.get()).kind, AccessDenied::Kind::Offline);
  // Two more than before: the second held request and the fresh one each asked the provider.
  EXPECT_EQ(provider_.refresh_requests(), 4);
}

TEST_F(Broker, ALifetimeNearTheLargestNumberIsCachedAsTheLatestExpiry) {
  constexpr auto kLargest = std::numeric_limits<std::int64_t>::max();
  // Added to the clock's 1000000, both lifetimes pass the largest signed 64-bit number, the second
  // by 999500. The expiry must stop at that number, as a wrapped one would look long past and
  // cause a refresh on every request.
  for (const std::int64_t seconds : {kLargest, kLargest - 500}) {
    SCOPED_TRACE(seconds);
    provider_.set_expires_in(seconds);
    const auto issued = token(true);
    EXPECT_EQ(token(), issued);  // served from the cache, no refresh
    std::lock_guard lock(state_->inner_mutex);
    EXPECT_EQ(state_->inner.cache[0]->expires_at, std::uint64_t(kLargest));
  }
  EXPECT_EQ(provider_.refresh_requests(), 2);
}

// The fixture is signed in with Google, so the request is refused before anything is sent to the
// provider.
TEST_F(Broker, TheStorageSlotIsForMicrosoftSignInsOnly) {
  EXPECT_EQ(std::get<Denied>(broker().storage_token(false)).kind, Denied::Kind::NoStorage);
  EXPECT_EQ(provider_.token_requests(), 0);
}

// Ann is signed in with Microsoft, whose sign-in also gives tokens for the meeting storage.
class StorageBroker : public SignInFixture {
 protected:
  void SetUp() override {
    SignInFixture::SetUp();
    // Replaces the Google setup that the base fixture wrote. Both files must be in place before
    // load::start, which picks the keychain entry by the provider they name.
    write("ai.json", R"({"vendor":"azure","azure":{"endpoint":"https://acme.services.ai.azure.com",)"
                     R"("scope":"https://cognitiveservices.azure.com/.default","region":"swedencentral"},)"
                     R"("meetingStorage":{"vendor":"azure","account":"acme01","container":"meetings"},)"
                     R"("signIn":{"domain":"acme.com"}})");
    write("oauth-clients.json", R"({"microsoft":{"tenantId":")" + std::string(kTenant) +
                                    R"(","clientId":"11111111-2222-3333-4444-555555555555"}})");
    host_->store.write(secrets::kService, "microsoft-cloud",
                       R"({"email":"ann@acme.com","name":"Ann","refreshToken":"saved-refresh"})");
    provider_.accept_refresh_token("saved-refresh");
    load::start(start());
    host_->wait_for("signedIn");
  }
  static constexpr char kTenant[] = "0a1b2c3d-4e5f-6789-abcd-ef0123456789";

  StorageAnswer storage(bool force = false) { return AppBroker(*state_).storage_token(force); }
};

TEST_F(StorageBroker, AsksForTheStorageScopeWithTheSavedRefreshToken) {
  const auto issued = std::get<Issued>(storage());
  EXPECT_EQ(issued.email, "ann@acme.com");
  EXPECT_EQ(std::get<Issued>(storage()), issued);  // from the cache
  // Two requests but one form sent: the second answer came from the cache.
  ASSERT_EQ(provider_.token_forms().size(), 1u);
  // The form is URL-encoded: the plus is a space and %3A and %2F are a colon and a slash. The
  // scope is the storage one, not the AI scope from ai.json, though both use the same refresh
  // token.
  EXPECT_NE(provider_.token_forms()[0].find("scope=offline_access+https%3A%2F%2Fstorage.azure.com%2F.default"),
            std::string::npos)
      << provider_.token_forms()[0];
  EXPECT_NE(std::get<Issued>(storage(true)).token, issued.token);  // forced past the cache
}

TEST_F(StorageBroker, RefusalsOfTheStorageScopeLeaveTheSignInAlone) {
  struct Case {
    std::string name;
    fakes::identity_provider::TokenAnswer answer;
    Denied denied;
  };
  const std::vector<Case> cases = {
      {"scope refused", {400, R"({"error":"invalid_scope","error_description":"The scope is not valid."})"},
       {Denied::Kind::Refused, "HTTP 400 invalid_scope", {}}},
      {"grant refused with an Entra code",
       {400, R"({"error":"invalid_grant","error_description":"AADSTS65001: The user did not consent."})"},
       {Denied::Kind::Refused, "AADSTS65001", {}}},
      {"client refused", {401, R"({"error":"invalid_client","error_description":"Bad secret"})"},
       {Denied::Kind::Refused, "invalid_client Bad secret", {}}},
      {"too many requests", {429, R"({"error":"too_many"})"}, {Denied::Kind::Offline, "token: 429 too_many", {}}},
      {"service down", {503, "{}"}, {Denied::Kind::Offline, "token: 503", {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // No case yields a token, so nothing is cached and each round reaches the provider to take its
    // own scripted answer.
    provider_.script_token({c.answer});
    EXPECT_EQ(std::get<Denied>(storage()), c.denied);
    const auto view = commands::status_get(*state_);
    EXPECT_EQ(view["status"], "signedIn");
    // A storage failure reaches only the caller. Even invalid_grant, which ends the sign-in when
    // the AI token is refreshed, leaves the status, the last error and the saved entry as they
    // were.
    EXPECT_EQ(view["lastError"], nullptr);
    EXPECT_TRUE(host_->store.value(secrets::kService, "microsoft-cloud").has_value());
  }
}

TEST_F(StorageBroker, WithoutASavedSignInOrSignedOutThereIsNoStorageToken) {
  // Removed behind the state's back: the status still says signed in, but with no cached storage
  // token the request needs the saved refresh token and finds none.
  host_->store.remove(secrets::kService, "microsoft-cloud");
  EXPECT_EQ(std::get<Denied>(storage()).kind, Denied::Kind::SignedOut);
  EXPECT_EQ(commands::status_get(*state_)["status"], "signedIn");  // only the AI slot marks the sign-in
  EXPECT_EQ(commands::sign_out(*state_), std::nullopt);
  EXPECT_EQ(std::get<Denied>(storage()).kind, Denied::Kind::SignedOut);
}

// A refusal gives the text to show, an Entra code if there is one and otherwise the HTTP status
// with the error name. No value means the failure may pass: 408, 429, 5xx, temporarily_unavailable
// even with a 400, a transport error, or text of another form.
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
  // Without an AADSTS code the first line is kept, cut to 120 characters.
  EXPECT_EQ(entra_code("first line\nsecond"), "first line");
  EXPECT_EQ(entra_code(std::string(200, 'x')), std::string(120, 'x'));
}

}  // namespace
}  // namespace login::access
