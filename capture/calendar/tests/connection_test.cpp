// Connecting Google Calendar through the browser against the fake identity provider and Calendar API,
// restoring the saved connection at start-up and when new clients are imported, cancelling and
// disconnecting.

#include "capture/calendar/commands.h"
#include "capture/calendar/secrets.h"
#include "capture/calendar/sync.h"
#include "capture/calendar/tests/fake_host.h"

#include <gtest/gtest.h>

namespace calendar {
namespace {

using testing::CalendarFixture;
using testing::eventually;

// The tests run the sign-in, load and sync threads against fakes, so after a call that starts a
// thread they wait for an emitted view or a count before they check its outcome.
class ConnectionTest : public CalendarFixture {
 public:
  // A started calendar with no saved connection.
  CalendarState& started() {
    auto& state = make_state();
    sync::start(state);
    // Until the load has ended the status is connecting, and a connect would be refused.
    host_->wait_for_status("disconnected");
    return state;
  }
  std::optional<std::string> saved() const { return host_->store.value(secrets::kService, "google"); }
};

TEST_F(ConnectionTest, ConnectSignsInSavesTheConnectionAndSyncsAtOnce) {
  api_.set_items({item("standup", 120)});
  auto& state = started();
  EXPECT_EQ(commands::connect(state, Provider::Google), std::nullopt);

  const auto connected = host_->wait_for_status("connected");
  EXPECT_EQ(connected["account"], "ann@acme.com");
  // finish_sign_in clears the last sync and emits before it starts the sync thread, so the first
  // connected view has no sync time.
  EXPECT_TRUE(connected["lastSyncAt"].is_null());
  const auto synced = host_->wait_for([](const auto& google) { return !google["lastSyncAt"].is_null(); }, "a sync");
  EXPECT_EQ(synced["lastSyncAt"], host_->clock.load());
  EXPECT_TRUE(synced["lastError"].is_null());
  ASSERT_EQ(state.events()->size(), 1u);
  EXPECT_EQ(state.events()->front().title, "Meeting standup");

  std::vector<std::string> statuses;
  for (const auto& view : host_->views()) statuses.push_back(view["providers"][0]["status"]);
  // In order: the load finds nothing saved, the connect begins, finish_sign_in connects, and the
  // first sync sets its time, which is what sets the two connected views apart.
  EXPECT_EQ(statuses, (std::vector<std::string>{"disconnected", "connecting", "connected", "connected"}));
  EXPECT_EQ(host_->shown, 1);

  const auto value = nlohmann::json::parse(saved().value());
  // Just the account and the refresh token are saved; the access token stays in memory.
  EXPECT_EQ(value.size(), 2u);
  EXPECT_EQ(value["account"], "ann@acme.com");
  EXPECT_FALSE(value["refreshToken"].get<std::string>().empty());

  ASSERT_EQ(host_->opened().size(), 1u);
  const auto url = host_->opened().front();
  // rfind at position 0 tests for a prefix; the text stops before the port, which the listener
  // supplies.
  EXPECT_EQ(url.rfind(provider_.origin() + "/o/oauth2/v2/auth?client_id=gid&redirect_uri=http%3A%2F%2F127.0.0.1%3A", 0), 0u)
      << url;
  // Resumes after the port; the challenge and the state are generated anew for each sign-in, so
  // their values are not compared.
  const auto tail = url.substr(url.find("&response_type="));
  EXPECT_EQ(tail.rfind("&response_type=code&scope=https%3A%2F%2Fwww.googleapis.com%2Fauth%2Fcalendar.readonly"
                       "&code_challenge=", 0), 0u) << url;
  EXPECT_NE(tail.find("&code_challenge_method=S256&state="), std::string::npos) << url;
  EXPECT_TRUE(tail.ends_with("&access_type=offline&prompt=consent")) << url;

  // The account lookup and the first page carry the token the code was exchanged for.
  ASSERT_EQ(api_.account_requests().size(), 1u);
  ASSERT_EQ(api_.events_requests().size(), 1u);
  EXPECT_EQ(api_.events_requests()[0].headers.at("authorization"), api_.account_requests()[0].headers.at("authorization"));

  EXPECT_EQ(commands::connect(state, Provider::Google), "already connected");
}

TEST_F(ConnectionTest, ASecondConnectIsRefusedAndCancelEndsWithoutAnError) {
  host_->follow = false;  // the user never comes back from the browser
  auto& state = started();
  EXPECT_EQ(commands::connect(state, Provider::Google), std::nullopt);
  EXPECT_EQ(commands::connect(state, Provider::Google), "a sign-in is already running");
  // The cancel has to fall into the wait for the browser, so the page must have been opened first.
  ASSERT_TRUE(eventually([&] { return host_->opened().size() == 1; }));
  state.cancel = true;  // calendar_cancel_connect
  ASSERT_TRUE(eventually([&] { return host_->texts().size() == 3; }));
  const auto last = host_->views().back()["providers"][0];
  EXPECT_EQ(last["status"], "disconnected");
  EXPECT_TRUE(last["lastError"].is_null());
  EXPECT_FALSE(saved());
}

// No program could open the browser: the row shows the page's address, and the connect waits for
// the user to open it by hand.
TEST_F(ConnectionTest, WithoutABrowserTheAddressIsShownAndTheConnectWaits) {
  // open_browser then reports a failure, which makes run_sign_in put the address into the
  // connection and emit it.
  host_->browser_opens = false;
  auto& state = started();
  ASSERT_EQ(commands::connect(state, Provider::Google), std::nullopt);
  const auto shown = host_->wait_for([](const auto& google) { return !google["address"].is_null(); }, "an address");
  EXPECT_EQ(shown["status"], "connecting");
  EXPECT_EQ(shown["address"], host_->opened().front());
  // Plays the user opening the shown address: the listener has been waiting all along, so the
  // redirect completes the same sign-in.
  host_->browser.open(shown["address"]);
  const auto connected = host_->wait_for_status("connected");
  EXPECT_TRUE(connected["address"].is_null());
  EXPECT_TRUE(connected["lastError"].is_null());
}

// The status is connecting with nothing saved yet, so a disconnect has just the running sign-in to
// stop.
TEST_F(ConnectionTest, DisconnectWhileConnectingOnlyCancels) {
  host_->follow = false;
  auto& state = started();
  ASSERT_EQ(commands::connect(state, Provider::Google), std::nullopt);
  ASSERT_TRUE(eventually([&] { return host_->opened().size() == 1; }));
  EXPECT_EQ(commands::disconnect(state, Provider::Google), std::nullopt);
  // Loaded, connecting, and the sign-in's own end: the disconnect itself said nothing.
  ASSERT_TRUE(eventually([&] { return host_->texts().size() == 3; }));
  const auto last = host_->views().back()["providers"][0];
  EXPECT_EQ(last["status"], "disconnected");
  EXPECT_TRUE(last["lastError"].is_null());
}

TEST_F(ConnectionTest, AnAnswerWithoutARefreshTokenSavesNothing) {
  auto& state = started();
  // A usable answer except for the refresh token, so the exchange and the account lookup succeed
  // and finish_sign_in is what refuses it.
  provider_.script_token({{200, R"({"access_token":"at","token_type":"Bearer","expires_in":3600})"}});
  ASSERT_EQ(commands::connect(state, Provider::Google), std::nullopt);
  const auto failed = host_->wait_for(
      [](const auto& google) { return google["lastError"] == "the provider sent no refresh token"; }, "the failure");
  EXPECT_EQ(failed["status"], "disconnected");
  EXPECT_FALSE(saved());
  EXPECT_EQ(host_->shown, 0);
}

// Breaks one step per case, in the order the sign-in takes them: the code exchange, the account
// lookup, the keychain write. Whichever fails, the status ends as disconnected with its text and
// nothing is saved.
TEST_F(ConnectionTest, FailuresOfTheSignInBecomeTheLastError) {
  const struct {
    const char* what;
    std::function<void(ConnectionTest&)> arrange;
    std::string error;
  } cases[] = {
      {"refused code", [](ConnectionTest& t) { t.provider_.script_token({{400, R"({"error":"invalid_grant","error_description":"Bad code."})"}}); },
       "the provider refused the code: Bad code."},
      {"rejected client", [](ConnectionTest& t) { t.provider_.script_token({{401, R"({"error":"invalid_client","error_description":"Unknown."})"}}); },
       "the OAuth client was rejected: invalid_client Unknown."},
      {"account lookup", [](ConnectionTest& t) { t.api_.script_account({{401, ""}}); }, "calendar: Unauthorized"},
      {"account lookup", [](ConnectionTest& t) { t.api_.script_account({{503, "busy"}}); }, R"(calendar: Transient("503: busy"))"},
      {"keychain", [](ConnectionTest& t) { t.host_->store.fail_writes("keychain: the keyring is locked"); },
       "keychain: the keyring is locked"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new host per case, so the views waited for and the keychain looked at hold nothing from
    // the case before.
    host_ = std::make_shared<testing::FakeHost>(folder_);
    auto& state = started();
    // Arranged after the start-up has ended, so the prepared failure meets the sign-in.
    c.arrange(*this);
    ASSERT_EQ(commands::connect(state, Provider::Google), std::nullopt);
    const auto failed = host_->wait_for([](const auto& google) { return !google["lastError"].is_null(); }, c.what);
    EXPECT_EQ(failed["lastError"], c.error);
    EXPECT_EQ(failed["status"], "disconnected");
    EXPECT_FALSE(saved());
  }
}

TEST_F(ConnectionTest, StartUpRestoresTheSavedConnection) {
  // The sync that follows a restored connection has no cached access token and refreshes with this
  // one.
  provider_.accept_refresh_token("rt");
  // An entry that cannot be parsed or lacks the refresh token counts as a keychain failure with an
  // error text; an absent entry is plain disconnected without one.
  const struct {
    const char* what;
    std::optional<std::string> entry;
    std::optional<std::string> read_failure;
    std::string status;
    nlohmann::ordered_json account;
    nlohmann::ordered_json error;
  } cases[] = {
      {"saved", R"({"account":"ann@acme.com","refreshToken":"rt"})", std::nullopt, "connected", "ann@acme.com", nullptr},
      {"no refresh token", R"({"account":"ann@acme.com"})", std::nullopt, "disconnected", nullptr,
       "keychain: the saved connection is unreadable"},
      {"not json", "ann", std::nullopt, "disconnected", nullptr, "keychain: the saved connection is unreadable"},
      {"nothing saved", std::nullopt, std::nullopt, "disconnected", nullptr, nullptr},
      {"locked", std::nullopt, "keychain: the keyring is locked", "disconnected", nullptr, "keychain: the keyring is locked"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Destroying the state joins its threads, so none from the last case is running when the next
    // begins.
    state_.reset();
    host_ = std::make_shared<testing::FakeHost>(folder_);
    if (c.entry) host_->store.write(secrets::kService, "google", *c.entry);
    host_->store.fail_reads(c.read_failure);
    auto& state = make_state();
    sync::start(state);
    ASSERT_TRUE(eventually([&] { return !host_->texts().empty(); }));
    // The first view is the one checked, as in the saved case the sync may already have added
    // another.
    const auto google = host_->views().front()["providers"][0];
    EXPECT_EQ(google["status"], c.status);
    EXPECT_EQ(google["account"], c.account);
    EXPECT_EQ(google["lastError"], c.error);
  }
}

TEST_F(ConnectionTest, TheClientsOfANewFileAreTakenAtOnce) {
  std::filesystem::remove(folder_ / "oauth-clients.json");
  host_->store.write(secrets::kService, "google", R"({"account":"ann@acme.com","refreshToken":"rt"})");
  provider_.accept_refresh_token("rt");
  api_.set_items({item("standup", 120)});
  auto& state = make_state();
  sync::start(state);
  // No wait is needed: without a client take_clients starts no thread and the status keeps its
  // default.
  EXPECT_EQ(status::current_view(state)["providers"][0]["status"], "unavailable");
  const auto access = [&state] {
    std::lock_guard lock(state.inner_mutex);
    return state.inner.connections[Provider::Google].access.has_value();
  };

  // A client imported: the saved connection comes back and syncs.
  write("oauth-clients.json", R"({"google":{"clientId":"gid","clientSecret":"gsecret"}})");
  sync::take_clients(state);
  host_->wait_for([](const auto& google) { return !google["lastSyncAt"].is_null(); }, "a sync");
  ASSERT_TRUE(access());
  EXPECT_EQ(state.events()->size(), 1u);

  // Another client: the token of the old one is dropped, the connection stays.
  write("oauth-clients.json", R"({"google":{"clientId":"gid2","clientSecret":"gsecret2"}})");
  sync::take_clients(state);
  // take_clients drops the token before it returns, so this can be checked at once.
  EXPECT_FALSE(access());
  EXPECT_EQ(status::current_view(state)["providers"][0]["status"], "connected");

  // No client any more: unavailable, without events; the saved connection stays for its return.
  std::filesystem::remove(folder_ / "oauth-clients.json");
  sync::take_clients(state);
  // A loss is emitted by take_clients itself and not by a thread, so the last view is already the
  // right one.
  const auto google = host_->views().back()["providers"][0];
  EXPECT_EQ(google["status"], "unavailable");
  EXPECT_EQ(google["configured"], false);
  EXPECT_TRUE(state.events()->empty());
  EXPECT_TRUE(saved());
}

TEST_F(ConnectionTest, ConnectDuringTheStartUpReadIsRefused) {
  auto& state = make_state();
  {
    // Sets the connecting state by hand: after a normal start the loading thread could end it
    // before the connect is tried.
    std::lock_guard lock(state.inner_mutex);
    state.inner.clients[Provider::Google] = {"gid", "gsecret"};
    state.inner.connections[Provider::Google].status = {status::Status::Kind::Connecting, "", ""};
  }
  EXPECT_EQ(commands::connect(state, Provider::Google), "a sign-in is already running");
}

TEST_F(ConnectionTest, DisconnectForgetsTheConnectionEvenWithoutAClient) {
  // With no client the provider is unavailable, and the saved entry must still be removable.
  std::filesystem::remove(folder_ / "oauth-clients.json");
  host_->store.write(secrets::kService, "google", R"({"account":"ann@acme.com","refreshToken":"rt"})");
  auto& state = make_state();
  sync::start(state);
  // A picked event must be forgotten together with the connection; picked_for(false) below looks
  // without taking it.
  state.set_picked("e1");
  EXPECT_EQ(commands::disconnect(state, Provider::Google), std::nullopt);
  host_->wait_for_status("disconnected");
  EXPECT_EQ(state.picked_for(false), std::nullopt);
  EXPECT_FALSE(saved());

  host_->store.fail_removes("keychain: the keyring is locked");
  // The call itself reports nothing; the failed removal arrives later as the last error, with the
  // keychain's text inside the sentence.
  EXPECT_EQ(commands::disconnect(state, Provider::Google), std::nullopt);
  host_->wait_for(
      [](const auto& google) {
        return google["lastError"] ==
               "The disconnect could not be completed: the connection is still saved on this computer (keychain: the "
               "keyring is locked)";
      },
      "the failed removal");
}

}  // namespace
}  // namespace calendar
