/*
 * Runs the whole connect flow against a faked account website on loopback, then checks its pieces
 * one at a time. The fixture bundles the connect state, sign-in state, setup and device file into
 * a Services value; run_connect works through it while the fake browser visits the site. Tests
 * then compare three traces of a run: the returned view or error, the keychain entry, and the
 * requests the site recorded. Tests that must act during a run start it on a second thread and
 * steer it through the shared ConnectState. The later table tests call the token exchange,
 * admission, view and removal functions directly, without a browser.
 */
#include "capture/zemly_connect/account.h"
#include "capture/zemly_connect/connect.h"

#include "capture/login/secrets.h"
#include "capture/login/tests/fake_host.h"
#include "testing/fakes/tls/test_ca.h"
#include "testing/fakes/zemly_account/account_site.h"
#include "testing/support/keyring.h"
#include "testing/support/temp_dir.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace zemly_connect {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr char kHost[] = "account.zemly.test";
constexpr char kSite[] = "https://account.zemly.test";
constexpr char kServer[] = "https://live.zemly.test";
// The addresses repeat kSite and kServer, which connect() passes to the run. A setup naming
// another server makes the run refuse, so change them together.
const std::string kSiteSetup =
    R"({"vendor":"zemly","zemly":{"site":"https://account.zemly.test","server":"https://live.zemly.test"}})";
const std::string kKeySetup = R"({"vendor":"zemly","zemly":{"server":"https://live.zemly.test"}})";

// Builds the expected text with the sign-in's own value_of, so the tests compare whole entries
// without spelling out the stored format.
std::string entry(const std::string& server, const std::string& key) {
  return login::secrets::value_of(login::secrets::StoredAccount{server, key});
}

// Each pair is an array of name and value. Keeping the order and any repeats lets a test pin the
// exact sequence of parameters, not just their presence.
std::vector<std::string> names_of(const json& pairs) {
  std::vector<std::string> names;
  for (const auto& pair : pairs) names.push_back(pair[0]);
  return names;
}

// The hosted account's website faked on loopback, a data folder with its setup, and the sign-in's
// fake host with its keychain in memory (or the real keyring) and a browser that follows the redirects.
class Pairing : public ::testing::Test {
 protected:
  explicit Pairing(const json& script = json::object(), bool real_keyring = false)
      : site_(kHost, root_ / "tls", script), trust_(fakes::tls::process_ca_file(), site_.hosts()),
        host_(real_keyring ? std::make_shared<login::testing::KeyringHost>(root_ / "app")
                           : std::make_shared<login::testing::FakeHost>(root_ / "app")) {
    // The folder must exist before write_setup: an ofstream does not create missing folders, and a
    // failed open would drop the text silently.
    fs::create_directories(root_ / "app");
    write_setup(kSiteSetup);
    // The two spaces inside the name are deliberate: the connect page must receive it with one.
    std::ofstream(root_ / "machine-info") << "PRETTY_HOSTNAME=\"Ann's  laptop\"\n";
  }

  // The temporary stream closes at the end of its statement, so the text is on disk before
  // forget() is called. A test can therefore replace the setup that the constructor wrote.
  void write_setup(const std::string& text) {
    std::ofstream(root_ / "app" / "ai.json") << text;
    ai_.forget();
  }
  // The busy flag is read through a lambda at the moment of the check, so a test may flip busy_
  // between runs. The lambda captures the fixture, so the returned value must not outlive it.
  Services services() { return {state_, login_, ai_, [this] { return busy_.load(); }, root_ / "machine-info"}; }
  common::Result<ConnectView> connect() { return run_connect(services(), {kSite, kServer}); }
  std::optional<std::string> saved() {
    return host_->store.value(login::secrets::kService, login::secrets::kAccountEntry);
  }

  // Declaration order matters, because members are built in it: root_ gives site_ and host_ their
  // folders, site_ gives trust_ its host names, and host_ is handed to login_. Destruction runs
  // the other way, so the folder outlives its users.
  zemly::testing::TempDir root_;
  fakes::zemly_account::AccountSite site_;
  fakes::tls::TrustInProcess trust_;
  std::shared_ptr<login::testing::FakeHost> host_;
  login::LoginState login_{host_};
  ai::AiState ai_;
  ConnectState state_;
  std::atomic<bool> busy_{false};
};

TEST_F(Pairing, ExchangesTheBrowsersCodeForTheKey) {
  // A proxy in the environment that nobody answers: the pairing does not use it.
  setenv("https_proxy", "http://127.0.0.1:9", 1);
  // Both spellings are set, so that a client honouring either one would fail to reach the site.
  setenv("HTTPS_PROXY", "http://127.0.0.1:9", 1);
  const auto view = connect();
  // Cleared before the first ASSERT, which returns from the test on failure and would otherwise
  // leave the dead proxy set for later tests in this process.
  unsetenv("https_proxy");
  unsetenv("HTTPS_PROXY");
  ASSERT_TRUE(view) << view.error();
  EXPECT_EQ(view->to_json().dump(), R"({"site":"account.zemly.test","siteName":"zemly.test","connected":true,"connecting":false})");
  EXPECT_EQ(saved(), entry(kServer, "zemly_ak_fake-key-1"));
  EXPECT_EQ(host_->shown, 1);

  // The browser's visit to the connect page must come first and the exchange of the code second,
  // with no further request expected.
  const auto requests = site_.requests(2);
  ASSERT_EQ(requests.size(), 2u);
  const auto& page = requests[0];
  EXPECT_EQ(page["path"], "/connect");
  EXPECT_EQ(names_of(page["query"]), (std::vector<std::string>{"client_id", "redirect_uri", "response_type", "scope",
                                                                "code_challenge", "code_challenge_method", "state",
                                                                "device_name"}));
  EXPECT_EQ(page["query"][0][1], "zemly");
  // The scope is sent even though it is empty; the name list above requires the parameter to be
  // there.
  EXPECT_EQ(page["query"][3][1], "");
  EXPECT_EQ(page["query"][7][1], "Ann's laptop");
  const auto& token = requests[1];
  EXPECT_EQ(token["method"], "POST");
  EXPECT_EQ(token["path"], "/api/connect/token");
  EXPECT_EQ(token["headers"]["origin"], kSite);
  EXPECT_EQ(token["headers"]["x-portal-request"], "1");
  EXPECT_EQ(names_of(token["form"]),
            (std::vector<std::string>{"client_id", "code", "redirect_uri", "grant_type", "code_verifier"}));
  // The last page is read only after the browser has finished, since connect() returning does not
  // by itself show that.
  host_->browser.wait();
  EXPECT_NE(host_->browser.pages().back().find("This computer is connected to your Zemly account."), std::string::npos);
}

TEST_F(Pairing, ACancelEndsTheWaitQuietly) {
  host_->follow = false;  // the user never comes back from the browser
  // The async policy is required: a deferred task would never report ready, and the loop below
  // would spin forever. The loop sets the flag again every 50 ms, so the test does not hang on one
  // write landing at the right moment.
  auto pairing = std::async(std::launch::async, [this] { return connect(); });
  while (pairing.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) state_.cancel = true;
  const auto view = pairing.get();
  ASSERT_TRUE(view) << view.error();
  // A cancel is an ordinary outcome: the result holds a view, neither connected nor connecting,
  // instead of an error.
  EXPECT_EQ(*view, (ConnectView{kHost, false, false}));
  EXPECT_EQ(saved(), std::nullopt);
}

// No program could open the browser: the page's address is shown, and the user opens it by hand.
TEST_F(Pairing, WithoutABrowserTheAddressIsShownAndThePairingWaits) {
  host_->browser_opens = false;
  // A promise accepts one value, so showing the address a second time would throw from the
  // callback.
  std::promise<std::string> shown;
  auto with_address = services();
  with_address.show_address = [&](const std::string& url) { shown.set_value(url); };
  auto pairing = std::async(std::launch::async, [&] { return run_connect(with_address, {kSite, kServer}); });
  auto address = shown.get_future();
  ASSERT_EQ(address.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "no address was shown";
  const auto url = address.get();
  EXPECT_TRUE(url.starts_with(std::string(kSite) + "/connect?client_id=zemly&")) << url;
  // Stands in for the user opening the shown address; from here the run finishes as it does with
  // an automatic browser.
  host_->browser.open(url);
  const auto view = pairing.get();
  ASSERT_TRUE(view) << view.error();
  EXPECT_TRUE(view->connected);
  EXPECT_EQ(saved(), entry(kServer, "zemly_ak_fake-key-1"));
}

TEST_F(Pairing, ASetupChangedMeanwhileStoresNothing) {
  // The setup now names other.zemly.test while connect() still passes kServer, which is the
  // mismatch the run has to notice.
  write_setup(R"({"vendor":"zemly","zemly":{"site":"https://account.zemly.test","server":"https://other.zemly.test"}})");
  EXPECT_EQ(connect().error(), "The setup changed while connecting. Press Connect again");
  // The setup still differs here, yet the meeting's text is expected: the busy check comes before
  // the comparison of setups.
  busy_ = true;
  EXPECT_EQ(connect().error(), "Stop the meeting first, then connect");
  EXPECT_EQ(saved(), std::nullopt);
  // A completed run leaves this count at 1, so 0 shows that both refusals came before that step.
  EXPECT_EQ(host_->shown, 0);
}

class Declined : public Pairing {
 protected:
  // The braces hold one name and value, which nlohmann reads as an object: the script entry that
  // makes the connect page decline.
  Declined() : Pairing({{"connect", "decline"}}) {}
};

TEST_F(Declined, TheViewComesBackWithoutAnError) {
  // An earlier key for the same server is stored first. Declining must leave it untouched, which
  // is why the view still says connected.
  host_->store.write(login::secrets::kService, login::secrets::kAccountEntry, entry(kServer, "zemly_ak_old"));
  const auto view = connect();
  ASSERT_TRUE(view) << view.error();
  EXPECT_EQ(*view, (ConnectView{kHost, true, false}));
  EXPECT_EQ(saved(), entry(kServer, "zemly_ak_old"));
}

// A locked keyring whose unlock prompt on the test display nobody answers.
class LockedKeyring : public Pairing {
 protected:
  LockedKeyring() : Pairing(json::object(), true) {
    // The base constructor has already run, so the host exists before the keyring is locked. The
    // service's process id is kept to check at the end that the same service survived.
    zemly::testing::lock_keyring();
    keyring_ = zemly::testing::keyring_service_pid();
  }

  // Whether a write or removal of the sign-in's keychain entries holds the gate.
  bool gate_held() {
    // Trying the lock never blocks. If it succeeds, the gate was free and is released again on
    // return, so polling this does not keep the writer out for long.
    std::unique_lock gate(login_.gate, std::try_to_lock);
    return !gate.owns_lock();
  }

  pid_t keyring_ = 0;
};

TEST_F(LockedKeyring, ACancelEndsTheWaitForTheKeyringAndSaysWhy) {
  using namespace std::chrono_literals;
  auto pairing = std::async(std::launch::async, [this] { return connect(); });
  // Waiting for the gate brings the run to its keychain write; cancelling sooner would test the
  // wait for the browser instead. The deadline keeps a run that never gets there from hanging the
  // loop.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!gate_held() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  // Still running half a second after the gate was taken means the write is blocked on the prompt,
  // not merely passing through.
  ASSERT_EQ(pairing.wait_for(500ms), std::future_status::timeout) << "the key's write did not wait for the prompt";
  state_.cancel = true;
  ASSERT_EQ(pairing.wait_for(20s), std::future_status::ready) << "the cancel did not end the wait";
  // Unlike a cancel during the browser step, this one reports an error, because the site has
  // already issued a key that could not be stored.
  EXPECT_EQ(pairing.get().error(), "The key could not be saved on this computer (keychain: the keyring is locked)");
  // A gate left locked would block later writes and removals of the sign-in's entries.
  EXPECT_FALSE(gate_held());
  EXPECT_TRUE(zemly::testing::keyring_service_kept(keyring_)) << "the keyring service went down";
}

// The token route's answers that give no key.
TEST(PairingTokenAnswers, AreRefusedWithTheirTexts) {
  struct Case {
    json token;
    std::string expected;
  };
  // The first three answers succeed over HTTP but carry an unusable key: nothing after the prefix,
  // a space inside, or another prefix. Status 400 with invalid_grant counts as a refusal, while a
  // 500, a redirect and an oversized answer all count as an unreachable site. The last case holds
  // a well-formed key, so only its padding, set to the client's own limit, can cause the refusal.
  const std::vector<Case> cases = {
      {{{"status", 200}, {"body", {{"access_token", "zemly_ak_"}}}}, "The Zemly account sent no key. Press Connect again"},
      {{{"status", 200}, {"body", {{"access_token", "zemly_ak_a b"}}}},
       "The Zemly account sent no key. Press Connect again"},
      {{{"status", 200}, {"body", {{"access_token", "other_ak_123"}}}},
       "The Zemly account sent no key. Press Connect again"},
      {{{"status", 400}, {"body", {{"error", "invalid_grant"}}}},
       "The Zemly account did not accept this computer. Press Connect again"},
      {{{"status", 500}, {"body", {{"error", "server_error"}}}},
       "The Zemly account website could not be reached. Press Connect again"},
      {{{"redirect", "https://account.zemly.test/api/connect/token"}},
       "The Zemly account website could not be reached. Press Connect again"},
      {{{"status", 200}, {"body", {{"access_token", "zemly_ak_123"}}}, {"padBytes", oauth::http::kMaxAnswerBytes}},
       "The Zemly account website could not be reached. Press Connect again"},
  };
  for (const auto& c : cases) {
    const zemly::testing::TempDir root;
    // Each case gets its own site, so the request count below starts from zero.
    fakes::zemly_account::AccountSite site(kHost, root / "tls", {{"token", c.token}});
    fakes::tls::TrustInProcess trust(fakes::tls::process_ca_file(), site.hosts());
    const auto http = pairing_client(kSite);
    // The exchange is called directly with made-up code, verifier and redirect address, since the
    // fake's answer comes from the script.
    EXPECT_EQ(exchange_for_key(*http, endpoints(kSite, "box"), {"code", "verifier", "http://127.0.0.1:9"}).error(),
              c.expected)
        << c.token.dump();
    // The redirect case points back at the token route itself, so following it would show up here
    // as a second request.
    EXPECT_EQ(site.requests(1).size(), 1u) << "a redirect is not followed";
  }
}

// The rows set several obstacles at once, and the expected text names the one checked first: the
// window, then a meeting, then a running connect, then the setup. For example, "panel" with busy
// and connecting both true is told only about the window.
TEST(PairingAdmission, ChecksInOrder) {
  const ai::AiState::VendorOrError site = ai::provider::Vendor(ai::zemly::Config{kServer, kSite});
  const ai::AiState::VendorOrError key_form = ai::provider::Vendor(ai::zemly::Config{kServer, std::nullopt});
  // A setup that cannot be read gets the same answer as one without a website.
  const ai::AiState::VendorOrError broken = ai::config::ConfigError::invalid("x");
  const std::string no_site = "This setup has no Zemly account website. Import the setup file from your Zemly account";
  struct Case {
    std::string window;
    bool busy, connecting, disconnect;
    const ai::AiState::VendorOrError* vendor;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"panel", true, true, false, &site, "Only the main window can connect to the Zemly account"},
      {"main", true, true, false, &site, "Stop the meeting first, then connect"},
      {"main", true, true, true, &site, "Stop the meeting first, then disconnect"},
      {"main", false, true, false, &site, "Zemly is already connecting"},
      {"main", false, true, true, &site, "Cancel the connect first, then disconnect"},
      {"main", false, false, false, &key_form, no_site},
      {"main", false, false, true, &broken, no_site},
      {"main", false, false, false, &site, "ok"},
  };
  for (const auto& c : cases) {
    const auto account = admitted(c.window, c.busy, c.connecting, *c.vendor, c.disconnect);
    EXPECT_EQ(account ? "ok" : account.error(), c.expected);
  }

  // The claim lasts as long as the returned object: a second claim fails while the first is held,
  // and dropping the first clears the flag, so a run that ends early cannot leave the state
  // connecting.
  ConnectState state;
  auto first = Connecting::claim(state);
  ASSERT_TRUE(first);
  EXPECT_FALSE(Connecting::claim(state));
  first.reset();
  EXPECT_FALSE(state.connecting);
}

TEST(PairingView, AndTheAccountForAMeeting) {
  const ai::AiState::VendorOrError site = ai::provider::Vendor(ai::zemly::Config{kServer, kSite});
  const ai::AiState::VendorOrError key_form = ai::provider::Vendor(ai::zemly::Config{kServer, std::nullopt});
  const ai::AiState::VendorOrError google = ai::provider::Vendor(ai::google::Config{});
  const std::string not_connected = "This computer is not connected to the Zemly account. Press Connect in Settings";
  const std::string missing = "The Zemly account key is missing. Import the setup file again";
  struct Case {
    const ai::AiState::VendorOrError* vendor;
    std::optional<std::string> stored;  // the keychain entry; "fail" makes reads fail
    std::string view;
    std::string account;
  };
  // A stored key counts only for the server it was saved with: the entry for other.zemly.test
  // reads as not connected. A failed read is treated like a missing entry. With the setup that has
  // no website, the view says not connected even when the key is there, yet a meeting can still
  // use that key; without one, the advice is to import the setup again, as there is no site to
  // connect to.
  const std::vector<Case> cases = {
      {&site, entry(kServer, "zemly_ak_1"), R"({"site":"account.zemly.test","siteName":"zemly.test","connected":true,"connecting":true})",
       R"({"server":"https://live.zemly.test","key":"zemly_ak_1"})"},
      {&site, entry("https://other.zemly.test", "zemly_ak_1"),
       R"({"site":"account.zemly.test","siteName":"zemly.test","connected":false,"connecting":true})", not_connected},
      {&site, std::nullopt, R"({"site":"account.zemly.test","siteName":"zemly.test","connected":false,"connecting":true})", not_connected},
      {&site, "fail", R"({"site":"account.zemly.test","siteName":"zemly.test","connected":false,"connecting":true})", not_connected},
      {&key_form, entry(kServer, "zemly_ak_1"), R"({"site":null,"siteName":null,"connected":false,"connecting":true})",
       R"({"server":"https://live.zemly.test","key":"zemly_ak_1"})"},
      {&key_form, std::nullopt, R"({"site":null,"siteName":null,"connected":false,"connecting":true})", missing},
      {&google, entry(kServer, "zemly_ak_1"), R"({"site":null,"siteName":null,"connected":false,"connecting":true})",
       "No Zemly account is set up"},
  };
  for (const auto& c : cases) {
    fakes::secret_store::MemoryStore store;
    // An empty optional never equals a string, so the case without an entry falls past both
    // branches and leaves the store empty.
    if (c.stored == "fail") {
      store.fail_reads("keychain: the keyring is locked");
    } else if (c.stored) {
      store.write(login::secrets::kService, login::secrets::kAccountEntry, *c.stored);
    }
    // The last argument is the connecting flag, which is why every expected view has it true.
    EXPECT_EQ(connect_view(*c.vendor, store, true).to_json().dump(), c.view);
    const auto account = zemly_account::account_for_start("main", *c.vendor, store);
    EXPECT_EQ(account ? account->to_json().dump() : account.error(), c.account);
  }
  // The store is empty, yet the window's text is expected: the window is checked before the key is
  // looked up.
  fakes::secret_store::MemoryStore store;
  EXPECT_EQ(zemly_account::account_for_start("panel", site, store).error(), "Only the main window can start a meeting");
}

TEST(PairingRemoval, CountsAMissingKeyAsRemovedAndNamesAFailure) {
  fakes::secret_store::MemoryStore store;
  std::mutex gate;
  // Nothing has been stored yet, and removal still succeeds, so disconnecting twice is harmless.
  EXPECT_TRUE(remove_key(gate, store));
  store.write(login::secrets::kService, login::secrets::kAccountEntry, entry(kServer, "zemly_ak_1"));
  EXPECT_TRUE(remove_key(gate, store));
  EXPECT_EQ(store.value(login::secrets::kService, login::secrets::kAccountEntry), std::nullopt);
  // Without an explicit status the fake fails with -25291, classed as "other"; kLocked below gives
  // -25308, classed as "refused". The message text does not appear in the answer.
  store.fail_removes("keychain: no keyring");
  EXPECT_EQ(remove_key(gate, store).error(), "keychain-remove:other:-25291:com.vostrane.zemly.kest.login");
  store.fail_removes("keychain: the keyring is locked", keychain::kLocked);
  EXPECT_EQ(remove_key(gate, store).error(), "keychain-remove:refused:-25308:com.vostrane.zemly.kest.login");
}

}  // namespace
}  // namespace zemly_connect
