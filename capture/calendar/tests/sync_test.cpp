// The sync of a connected provider against the fake Calendar API and token endpoint.

#include "capture/calendar/google_api.h"
#include "capture/calendar/provider.h"
#include "capture/calendar/secrets.h"
#include "capture/calendar/sync.h"
#include "capture/calendar/tests/fake_host.h"

#include <gtest/gtest.h>

namespace calendar {
namespace {

using fakes::google_calendar::Paging;
using testing::CalendarFixture;
using testing::eventually;
using Kind = status::Status::Kind;

// Each test sets up the state with connected(), runs passes with sync() on its own thread, and
// reads the outcome from the status view, the events and the fakes' request counts. Time is the
// fake host's clock, moved by adding seconds.
class SyncTest : public CalendarFixture {
 public:
  // Connected as ann@acme.com with a saved refresh token, no cached access token and no thread.
  CalendarState& connected() {
    host_->store.write(secrets::kService, "google", R"({"account":"ann@acme.com","refreshToken":"rt"})");
    provider_.accept_refresh_token("rt");
    auto& state = make_state();
    std::lock_guard lock(state.inner_mutex);
    state.inner.clients[Provider::Google] = {"gid", "gsecret"};
    auto& connection = state.inner.connections[Provider::Google];
    connection.status = {Kind::Connected, "ann@acme.com", ""};
    // Set by hand although no thread runs yet; the test that starts one waits for this flag to
    // turn false as the sign that the thread has ended.
    connection.syncing = true;
    return state;
  }
  void sync() { sync::sync_once(*state_, Provider::Google, "ann@acme.com", *http_); }
  // Index 0 is Google because the view lists one entry per connection, so connected() must have
  // run first.
  nlohmann::ordered_json google() const { return status::current_view(*state_)["providers"][0]; }

  std::unique_ptr<oauth::http::Client> http_ = oauth::http::platform_client();
};

// With an hour-long token, 301 s remain 3299 s after the refresh and the cached token serves; one
// second later exactly 300 remain, which is no longer more than 300, so a second refresh follows.
TEST_F(SyncTest, TheTokenIsReusedWhileMoreThan300SecondsRemain) {
  api_.set_items({item("a", 60)});
  connected();
  sync();
  EXPECT_EQ(provider_.refresh_requests(), 1);
  EXPECT_EQ(google()["lastSyncAt"], host_->clock.load());
  EXPECT_EQ(state_->events()->size(), 1u);

  host_->clock += 3299;  // 301 s left of the hour
  sync();
  EXPECT_EQ(provider_.refresh_requests(), 1);
  host_->clock += 1;  // 300 s left
  sync();
  EXPECT_EQ(provider_.refresh_requests(), 2);
  EXPECT_EQ(google()["lastSyncAt"], host_->clock.load());
  // The refresh token is never logged or shown: only the keychain has it.
  for (const auto& text : host_->texts()) EXPECT_EQ(text.find("rt\""), std::string::npos);
}

// With no cached token the pass refreshes once before its first events request; the 401 forces
// refresh number two, and the second request gets the items because the script holds a single
// reply.
TEST_F(SyncTest, A401IsAnsweredByOneForcedRefreshAndOneMoreTry) {
  api_.set_items({item("a", 60)});
  connected();
  api_.script_events({{401, ""}});
  sync();
  EXPECT_EQ(provider_.refresh_requests(), 2);
  EXPECT_EQ(api_.events_requests().size(), 2u);
  EXPECT_EQ(google()["status"], "connected");
  EXPECT_EQ(state_->events()->size(), 1u);
  EXPECT_EQ(host_->views().size(), 1u);
}

TEST_F(SyncTest, Two401sNeedAReconnectAndEndTheSyncThread) {
  api_.set_items({item("a", 60)});
  auto& state = connected();
  sync();
  ASSERT_EQ(state.events()->size(), 1u);

  api_.script_events({{401, ""}, {401, ""}});
  // Only 300 s of the hour are used, so the thread starts with the cached token: the first 401
  // refuses that one, the second the freshly forced one.
  host_->clock += 300;
  sync::spawn_sync(state, Provider::Google);  // its first tick syncs at once
  const auto dead = host_->wait_for_status("needsReconnect");
  EXPECT_EQ(dead["account"], "ann@acme.com");
  EXPECT_EQ(dead["reason"], "the provider refused a fresh token");
  EXPECT_TRUE(dead["lastError"].is_null());
  EXPECT_TRUE(state.events()->empty());
  {
    std::lock_guard lock(state.inner_mutex);
    EXPECT_FALSE(state.inner.connections[Provider::Google].access);
  }
  // The thread must already be pausing before the clock moves, so that the added 15 s count
  // towards that pause and let the thread go on to its exit.
  ASSERT_TRUE(eventually([&] { return host_->pauses == 1; }));
  host_->clock += 15;
  EXPECT_TRUE(eventually([&] {
    std::lock_guard lock(state.inner_mutex);
    return !state.inner.connections[Provider::Google].syncing;
  }));
  // One request from the good pass plus the two refused ones; the thread asked nothing more before
  // it ended.
  EXPECT_EQ(api_.events_requests().size(), 3u);
}

// The view count follows what the UI is told: the good sync makes 1, the first 503 sets lastError
// and makes 2, the identical second 503 leaves it at 2, and the recovery clears the error and
// makes 3.
TEST_F(SyncTest, ATransientFailureKeepsTheEventsAndARepeatEmitsNothing) {
  api_.set_items({item("a", 60)});
  connected();
  sync();
  const auto first_sync = host_->clock.load();
  ASSERT_EQ(host_->views().size(), 1u);

  api_.script_events({{503, "Backend Error"}, {503, "Backend Error"}});
  host_->clock += 300;
  sync();
  EXPECT_EQ(host_->views().size(), 2u);
  EXPECT_EQ(google()["lastError"], "503: Backend Error");
  EXPECT_EQ(google()["lastSyncAt"], first_sync);
  EXPECT_EQ(state_->events()->size(), 1u);
  host_->clock += 15;
  sync();
  EXPECT_EQ(host_->views().size(), 2u);

  host_->clock += 15;
  sync();
  EXPECT_EQ(host_->views().size(), 3u);
  EXPECT_TRUE(google()["lastError"].is_null());
}

TEST_F(SyncTest, AnAnswerLargerThanAnyRealOneIsNotReadAndSaysSo) {
  api_.set_items({item("a", 60)});
  connected();
  sync();
  // The body is valid JSON with a 200 and an empty item list, just over the limit because of the
  // text around the filler. Accepting it would wipe the event, so size alone must cause the
  // refusal.
  api_.script_events({{200, R"({"items":[],"x":")" + std::string(oauth::http::kMaxAnswerBytes, 'x') + R"("})"}});
  host_->clock += 300;
  sync();
  EXPECT_EQ(google()["lastError"], "http: the answer is larger than 16777216 bytes");
  EXPECT_EQ(state_->events()->size(), 1u);  // the events of the last good sync stay
}

// Dead failures need the user and show as needsReconnect with a reason; transient ones leave the
// account connected and only set lastError, so a later pass can still succeed.
TEST_F(SyncTest, DeadAndTransientTokenFailures) {
  const struct {
    const char* what;
    std::function<void(SyncTest&)> arrange;
    std::string status;
    std::string text;  // the reason, or the last error
  } cases[] = {
      {"revoked", [](SyncTest& t) { t.provider_.script_token({{400, R"({"error":"invalid_grant","error_description":"Token has been expired or revoked."})"}}); },
       "needsReconnect", "invalid_grant: Token has been expired or revoked."},
      {"client", [](SyncTest& t) { t.provider_.script_token({{401, R"({"error":"deleted_client","error_description":"Gone."})"}}); },
       "needsReconnect", "the OAuth client was rejected: deleted_client Gone."},
      {"nothing saved", [](SyncTest& t) { t.host_->store.remove(secrets::kService, "google"); },
       "needsReconnect", "no saved connection in the keychain"},
      {"no client", [](SyncTest& t) { t.state_->inner.clients.clear(); }, "needsReconnect", "no OAuth client in this build"},
      {"locked keychain", [](SyncTest& t) { t.host_->store.fail_reads("keychain: the keyring is locked"); },
       "connected", "keychain: the keyring is locked"},
      {"token endpoint down", [](SyncTest& t) { t.provider_.script_token({{503, "down"}}); },
       "connected", "token: 503, not json: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh host per case, so that a removed entry or a failing keychain read does not carry
    // over into the next one.
    host_ = std::make_shared<testing::FakeHost>(folder_);
    connected();
    c.arrange(*this);
    sync();
    const auto view = google();
    EXPECT_EQ(view["status"], c.status);
    const auto& shown = c.status == "connected" ? view["lastError"] : view["reason"];
    ASSERT_TRUE(shown.is_string());
    // Only the start is compared, so a case can leave out a tail such as the parser's message
    // after "not json: ".
    EXPECT_EQ(shown.get<std::string>().substr(0, c.text.size()), c.text);
  }
}

TEST_F(SyncTest, PagingStopsAtEnoughEventsAndNeverRunsForever) {
  std::vector<nlohmann::json> many;
  for (int i = 0; i < 600; ++i) many.push_back(item("e" + std::to_string(i), i));
  const nlohmann::json empty_page{{"kind", "calendar#events"}, {"items", nlohmann::json::array()}, {"nextPageToken", "page-0"}};
  const struct {
    const char* what;
    Paging paging;
    std::size_t items;
    std::size_t page_size;
    std::size_t empty_pages_first;  // pages with no items but a next page token, before the items
    // Made by this case alone. With 260 items in pages of 50, four pages reach 200 and a fifth is
    // not asked for; one empty page before 60 items gives 1 + 2 = 3.
    std::size_t requests;
    std::size_t events;
  } cases[] = {
      {"three pages", Paging::Normal, 120, 50, 0, 3, 120},
      {"stops at 200", Paging::Normal, 260, 50, 0, 4, 200},
      {"short pages still reach 200", Paging::Normal, 600, 10, 0, 20, 200},
      {"an empty page before the events", Paging::Normal, 60, 50, 1, 3, 60},
      {"a page with no items only", Paging::Normal, 0, 50, 0, 1, 0},
      {"empty pages forever", Paging::EmptyPagesForever, 0, 50, 0, provider::kMaxPagesWithoutEvents, 0},
      {"the same token again", Paging::SameTokenForever, 0, 50, 0, 2, 2},
      {"one event a page forever", Paging::OneItemPagesForever, 0, 50, 0, provider::kEnoughEvents,
       provider::kEnoughEvents},
  };
  const std::int64_t t0 = host_->clock;
  // The fake's request list grows over the whole test, so each case subtracts the total before it.
  std::size_t before = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    api_.set_paging(c.paging);
    api_.set_page_size(c.page_size);
    api_.set_items(std::vector<nlohmann::json>(many.begin(), many.begin() + c.items));
    api_.script_events(std::vector<fakes::google_calendar::Reply>(c.empty_pages_first, {200, empty_page.dump()}));
    const auto events = provider::fetch_events(*http_, "token", t0);
    ASSERT_TRUE(events);
    EXPECT_EQ(events->size(), c.events);
    if (c.paging == Paging::Normal) {
      // Nothing is lost: every event served up to the stop is kept, in order.
      for (std::size_t i = 0; i < events->size(); ++i) EXPECT_EQ((*events)[i].id, many[i]["id"]);
    }
    const auto requests = api_.events_requests();
    EXPECT_EQ(requests.size() - before, c.requests);
    before = requests.size();
  }
  // Every page asks the same window; the later ones add the token of the page before.
  const auto requests = api_.events_requests();
  const auto first = google::events_url(t0, std::nullopt);
  EXPECT_EQ(api_.origin() + requests[0].target, first);
  // The second request still belongs to the first case, whose 120 items span three pages, so it
  // carries a page token.
  EXPECT_EQ(api_.origin() + requests[1].target, first + "&pageToken=page-1");
  EXPECT_EQ(requests[0].headers.at("authorization"), "Bearer token");
}

}  // namespace
}  // namespace calendar
