/*
 * Drives whole sign-ins through the commands, with a fake host that records status events and a
 * fake identity provider that plays Google. load::start has to read the saved sign-in first;
 * commands::sign_in then only starts the work, which goes on in its own thread and reports by
 * events. So the tests wait for a status word before they look at the store, the browser or the
 * view. They touch the shared record, state.inner, under inner_mutex; the keychain work has a
 * separate lock, state.gate.
 */
#include "fake_host.h"

#include "capture/login/commands.h"
#include "capture/login/gate.h"
#include "capture/login/load.h"
#include "capture/login/secrets.h"

#include <fstream>
#include <thread>

namespace login {
namespace {

using testing::SignInFixture;
using Kind = status::Status::Kind;

class SignIn : public SignInFixture {};

TEST_F(SignIn, SignsInWithTheBrowserAndKeepsTheSignInForTheNextStart) {
  auto& state = start();
  // Until the saved sign-in has been read the status is "loading", and a sign-in would be refused,
  // so the test waits for "signedOut" before it goes on.
  load::start(state);
  const auto signed_out = host_->wait_for("signedOut");
  EXPECT_EQ(signed_out["lastError"], nullptr);
  // The whole list is compared, so an extra, missing or swapped event fails as well.
  EXPECT_EQ(host_->statuses(), (std::vector<std::string>{"loading", "signedOut"}));

  // std::nullopt means that the sign-in has started, not that it is done.
  EXPECT_EQ(commands::sign_in(state), std::nullopt);
  host_->wait_for("signedIn");
  EXPECT_EQ(host_->statuses(), (std::vector<std::string>{"loading", "signedOut", "signingIn", "signedIn"}));
  EXPECT_EQ(host_->last_text(),
            R"({"supported":true,"configured":true,"status":"signedIn","name":"Ann Example","email":"ann@acme.com",)"
            R"("reason":null,"lastError":null,"address":null,"direct":true,"provider":"google",)"
            R"("setup":{"state":"ready","reason":null,)"
            R"("destination":{"vendor":"google","host":null,"region":"eu","project":"p1","provider":"google",)"
            R"("domain":"acme.com","tenantId":null,"storage":null}}})");
  // The entry holds the refresh token with the name and email, but no access token.
  EXPECT_EQ(host_->store.value(secrets::kService, "google-cloud"),
            R"({"email":"ann@acme.com","name":"Ann Example","refreshToken":"refresh-2"})");
  host_->browser.wait();
  // ASSERT, because the next check indexes the first page.
  ASSERT_EQ(host_->browser.pages().size(), 1u);
  EXPECT_NE(host_->browser.pages()[0].find("You're signed in to Zemly."), std::string::npos);
  state_.reset();  // the sign-in thread has ended
  // Read after the thread has ended, so a late call would be counted too.
  EXPECT_EQ(host_->shown, 1);

  // A second start over the same keychain reads the sign-in back.
  auto again_host = std::make_shared<testing::FakeHost>(folder_);
  fakes::secret_store::MemoryStore& store = again_host->store;
  store.write(secrets::kService, "google-cloud", *host_->store.value(secrets::kService, "google-cloud"));
  // No sign_in call follows: the saved entry alone brings this state to "signedIn".
  LoginState again(again_host);
  load::start(again);
  EXPECT_EQ(again_host->wait_for("signedIn")["email"], "ann@acme.com");
}

// No program could open the browser: the view shows the page's address, and the sign-in waits for
// the user to open it by hand.
TEST_F(SignIn, WithoutABrowserTheAddressIsShownAndTheSignInWaits) {
  host_->browser_opens = false;
  auto& state = start();
  load::start(state);
  host_->wait_for("signedOut");
  ASSERT_EQ(commands::sign_in(state), std::nullopt);
  const auto shown = host_->wait_for("signingIn");  // the address comes with the second event
  // Both events carry the word "signingIn", so the status cannot tell them apart and the loop
  // looks at the address instead. If no address comes within 60 seconds the loop ends and the
  // checks below fail, where the test would otherwise hang.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (host_->views().back()["address"].is_null() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const auto with_address = host_->views().back();
  EXPECT_EQ(with_address["status"], "signingIn");
  EXPECT_TRUE(shown["address"].is_null());
  ASSERT_TRUE(with_address["address"].is_string());
  // The address is that of the provider's page, not the redirect address to which the answer
  // returns.
  EXPECT_TRUE(with_address["address"].get<std::string>().starts_with(provider_.origin())) << with_address["address"];
  host_->browser.open(with_address["address"]);
  const auto signed_in = host_->wait_for("signedIn");
  // view_of gives out the address only while signing in, so it is null again here. A browser that
  // did not open leaves no error behind either.
  EXPECT_TRUE(signed_in["address"].is_null());
  EXPECT_TRUE(signed_in["lastError"].is_null());
}

TEST_F(SignIn, RefusesToStartWhenItCannot) {
  auto& state = start();
  const std::vector<std::pair<Kind, std::string>> refusals = {
      {Kind::Unavailable, "unsupported"},
      {Kind::Loading, "still reading the saved sign-in"},
      {Kind::SigningIn, "a sign-in is already running"},
      {Kind::SignedIn, "already signed in"},
  };
  EXPECT_EQ(commands::sign_in(state), "Import the setup files first");  // nothing loaded yet
  load::start(state);
  host_->wait_for("signedOut");
  for (const auto& [kind, text] : refusals) {
    {
      // The inner block gives the lock back before sign_in is called.
      std::lock_guard lock(state.inner_mutex);
      // Only the kind changes and no sign-in runs behind it, so each refusal is shown to follow
      // from the status alone.
      state.inner.status.kind = kind;
    }
    EXPECT_EQ(commands::sign_in(state), text);
  }
}

TEST_F(SignIn, WithoutSetupFilesTheHostedAccountIsShown) {
  std::filesystem::remove(folder_ / "ai.json");
  auto& state = start();
  load::start(state);
  // `configured` asks for a login setup, and the hosted account has none: its setup state is
  // "account", yet `configured` is false and the provider null.
  const auto view = commands::status_get(state);
  EXPECT_EQ(view["status"], "unavailable");
  EXPECT_EQ(view["configured"], false);
  EXPECT_EQ(view["provider"], nullptr);
  EXPECT_EQ(view["setup"]["state"], "account");
  EXPECT_FALSE(view.contains("signInDomain"));
  EXPECT_EQ(commands::sign_out(state), std::nullopt);  // only the cancel flag
  EXPECT_TRUE(state.cancel);
}

TEST_F(SignIn, AnUnreadableSavedSignInLeavesTheUserSignedOut) {
  host_->store.write(secrets::kService, "google-cloud", "not json");
  auto& state = start();
  load::start(state);
  // A saved text that cannot be parsed does not stop the start: the user ends up signed out, and
  // the error says why the sign-in was not taken over.
  EXPECT_EQ(host_->wait_for("signedOut")["lastError"], "keychain: the saved sign-in is unreadable");
}

struct Failure {
  std::string name;
  // Runs after the default claims are set and before the state exists, so it can change the
  // provider's answers or the host's behaviour in time.
  std::function<void(fakes::identity_provider::IdentityProvider&, testing::FakeHost&)> arrange;
  nlohmann::json last_error;
};

TEST_F(SignIn, AFailedSignInEndsSignedOutWithItsReason) {
  const std::vector<Failure> failures = {
      {"refused in the browser", [](auto& p, auto&) { p.refuse_authorization("access_denied"); },
       "the provider refused: access_denied"},
      {"no refresh token",
       [](auto& p, auto&) { p.script_token({{200, R"({"access_token":"a","id_token":"x.e30.y"})"}}); },
       "Google sent no refresh token"},
      {"no id token", [](auto& p, auto&) { p.script_token({{200, R"({"access_token":"a","refresh_token":"r"})"}}); },
       "Google sent no ID token"},
      {"code refused",
       [](auto& p, auto&) { p.script_token({{400, R"({"error":"invalid_grant","error_description":"Bad code"})"}}); },
       "Google refused the code: Bad code"},
      {"client refused", [](auto& p, auto&) { p.script_token({{401, R"({"error":"invalid_client"})"}}); },
       "the OAuth client was rejected: invalid_client"},
      {"other domain",
       [](auto& p, auto&) {
         // hd is the claim that the setup compares with its domain, so it has to change together
         // with the email.
         auto claims = claims_for("ann@other.com");
         claims["hd"] = "other.com";
         p.set_claims(claims);
       },
       "Use your acme.com account"},
      {"keychain write", [](auto&, auto& host) { host.store.fail_writes("keychain: the keyring is locked"); },
       "keychain: the keyring is locked"},
  };
  for (const auto& failure : failures) {
    SCOPED_TRACE(failure.name);
    fakes::identity_provider::IdentityProvider provider;
    // Each round has a new provider with its own origin, so the variable is set again before the
    // state is made.
    setenv("ZEMLY_TEST_IDENTITY_ORIGIN", provider.origin().c_str(), 1);
    provider.set_claims(claims_for("ann@acme.com"));
    auto host = std::make_shared<testing::FakeHost>(folder_);
    // Must follow set_claims: in the other order the "other domain" claims would be overwritten by
    // the good ones and the sign-in would succeed.
    failure.arrange(provider, *host);
    // Declared after the provider and so destroyed before it: the state's threads end while the
    // provider still exists.
    LoginState state(host);
    load::start(state);
    host->wait_for("signedOut");
    ASSERT_EQ(commands::sign_in(state), std::nullopt);
    // The load has already sent one "signedOut", without an error. Waiting for "signingIn" first
    // makes the next wait take the "signedOut" that ends this sign-in.
    host->wait_for("signingIn");
    EXPECT_EQ(host->wait_for("signedOut")["lastError"], failure.last_error);
    // A sign-in is finished only once it is saved, so even a failed keychain write leaves `shown`
    // at 0, where a finished one has 1.
    EXPECT_EQ(host->shown, 0);
  }
}

TEST_F(SignIn, ACancelledSignInLeavesNoError) {
  auto& state = start();
  load::start(state);
  host_->wait_for("signedOut");
  // Keeps the sign-in pending until the cancel comes; otherwise it could finish first.
  host_->follow = false;
  ASSERT_EQ(commands::sign_in(state), std::nullopt);
  host_->wait_for("signingIn");
  state.cancel = true;
  const auto view = host_->wait_for("signedOut");
  // A cancel is the user's own wish, so the view has no error to show, unlike after the failures
  // above.
  EXPECT_EQ(view["lastError"], nullptr);
}

TEST_F(SignIn, ACancelOrSignOutEndsASignInWhoseKeyringWriteWaits) {
  const std::vector<std::pair<std::string, std::function<void(LoginState&)>>> stops = {
      {"cancel", [](LoginState& state) { state.cancel = true; }},
      {"sign-out", [](LoginState& state) { EXPECT_EQ(commands::sign_out(state), std::nullopt); }},
  };
  for (const auto& [name, stop] : stops) {
    SCOPED_TRACE(name);
    auto host = std::make_shared<testing::FakeHost>(folder_);
    LoginState state(host);
    load::start(state);
    host->wait_for("signedOut");
    host->store.hold_writes();  // a locked keyring whose unlock prompt nobody answers
    ASSERT_EQ(commands::sign_in(state), std::nullopt);
    // The stop must meet a write that is already held; an earlier one would only repeat the plain
    // cancel test.
    ASSERT_TRUE(host->store.wait_until_held());
    stop(state);
    // Unlike a cancel during the browser step, one that breaks off the write keeps the keyring's
    // error.
    EXPECT_EQ(host->wait_for("signedOut")["lastError"], "keychain: the keyring is locked");
    // Nothing that takes the keychain gate waits behind the ended sign-in.
    std::unique_lock gate(state.gate, std::try_to_lock);
    // The lock was only tried, because a plain lock would hang the test if the ended sign-in still
    // held the gate.
    EXPECT_TRUE(gate.owns_lock());
    EXPECT_EQ(host->shown, 0);
  }
}

TEST_F(SignIn, SignOutRemovesTheSavedSignInButNotANewerOne) {
  host_->store.write(secrets::kService, "google-cloud", R"({"email":"a@acme.com","name":"A","refreshToken":"r"})");
  auto& state = start();
  load::start(state);
  host_->wait_for("signedIn");
  EXPECT_EQ(commands::sign_out(state), std::nullopt);
  EXPECT_EQ(host_->wait_for("signedOut")["lastError"], nullptr);
  state_.reset();  // waits for "login-forget"
  EXPECT_EQ(host_->store.value(secrets::kService, "google-cloud"), std::nullopt);

  // A removal noted before a new sign-in was saved leaves the new entry alone.
  auto& again = start();
  load::start(again);
  host_->wait_for("signedOut");
  gate::PendingDelete pending;
  {
    // note_removal changes the record, where pending_forgets counts the removals still to be done,
    // so it needs the lock.
    std::lock_guard lock(again.inner_mutex);
    pending = gate::note_removal(again.inner);
  }
  // The new entry is saved between the note and the removal, as can happen when a sign-in quickly
  // follows a sign-out. The removal then has to skip the entry and still report no failure.
  EXPECT_TRUE(gate::persist_sign_in(again, setup::LoginProvider::Google, gate::Signed{"B", "b@acme.com", "r2"}));
  EXPECT_EQ(gate::remove(again, pending, keychain::kNoStop), std::nullopt);
  EXPECT_TRUE(host_->store.value(secrets::kService, "google-cloud").has_value());
  std::lock_guard lock(again.inner_mutex);
  // The skipped removal is counted down too. A count left above 0 would keep code that waits for
  // it, such as the loop in the next test, waiting forever.
  EXPECT_EQ(again.inner.pending_forgets, 0u);
}

// The process's address space in bytes (VmSize), where every unjoined thread keeps its stack.
std::uint64_t address_space() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    // "VmSize:" has 7 characters; std::stoull skips the blanks after it and stops before "kB". The
    // kernel's unit is 1024 bytes, so a line with 2048 kB gives 2048 * 1024 = 2,097,152.
    if (line.starts_with("VmSize:")) return std::stoull(line.substr(7)) * 1024;
  }
  // Records a failure without ending the test; the 0 only gives the caller a value.
  ADD_FAILURE() << "no VmSize";
  return 0;
}

TEST_F(SignIn, ThreadsThatEndedAreJoined) {
  auto& state = start();
  load::start(state);
  host_->wait_for("signedOut");
  const auto pending = [&state] {
    std::lock_guard lock(state.inner_mutex);
    return state.inner.pending_forgets;
  };
  // Taken after the load, so that what the start needs does not count as growth.
  const auto before = address_space();
  for (int i = 0; i < 200; ++i) {  // each starts a "login-forget" thread
    // sign_out also succeeds with nobody signed in, so one state serves all 200 rounds. Waiting
    // for the count to return to 0 lets one removal end before the next begins.
    ASSERT_EQ(commands::sign_out(state), std::nullopt);
    while (pending() != 0) std::this_thread::yield();
  }
  // 200 kept thread stacks would take over a gigabyte.
  EXPECT_LT(address_space(), before + (100u << 20));
}

TEST(Secrets, TheHostedAccountEntry) {
  fakes::secret_store::MemoryStore store;
  // A missing entry is a value of std::nullopt and not an error, in contrast to the unreadable
  // entry at the end.
  EXPECT_EQ(secrets::read_account(store).value(), std::nullopt);
  ASSERT_EQ(secrets::write_account(store, {"https://zemly.example", "key-1"}, keychain::kNoStop), std::nullopt);
  EXPECT_EQ(store.value(secrets::kService, "zemly-account"), R"({"server":"https://zemly.example","key":"key-1"})");
  EXPECT_EQ(secrets::read_account(store).value(), (secrets::StoredAccount{"https://zemly.example", "key-1"}));

  // The byte 0xff never occurs in valid UTF-8, so this key cannot be written as JSON and the save
  // fails before the store is changed.
  EXPECT_EQ(secrets::write_account(store, {"https://zemly.example", "bad \xff"}, keychain::kNoStop),
            (keychain::Failure{"keychain: the account cannot be saved"}));
  EXPECT_EQ(secrets::read_account(store).value()->key, "key-1");  // the old entry stays

  // Valid JSON without the "key" member is an error too, so the caller gets no half-filled
  // account.
  store.write(secrets::kService, "zemly-account", R"({"server":"s"})");
  EXPECT_EQ(secrets::read_account(store).error().text, "keychain: the saved account is unreadable");
}

}  // namespace
}  // namespace login
