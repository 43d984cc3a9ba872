#pragma once

#include "testing/fakes/http_server/server.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

// A fake of the Google Calendar API v3 on loopback: "GET /calendar/v3/calendars/primary" answers the
// account, "GET /calendar/v3/calendars/primary/events" the items a test sets, 50 a page (or as set) with
// "nextPageToken" values "page-<n>", in Google's JSON. Answers can be scripted (a 401, a 503, a body
// that is not JSON) and the provider can be made to page without end; every request is recorded.
namespace fakes::google_calendar {

struct Reply {
  int status = 200;
  std::string body;
};

// How the event list pages when a test wants it to misbehave.
enum class Paging {
  Normal,
  EmptyPagesForever,     // no items, and always a new next page token
  SameTokenForever,      // one item a page, and always the same next page token
  OneItemPagesForever,   // one item a page, and always a new next page token
};

class CalendarServer {
 public:
  CalendarServer();

  std::string origin() const { return server_.origin(); }  // a test build takes it as ZEMLY_TEST_CALENDAR_ORIGIN

  void set_account(std::string id);
  void set_items(std::vector<nlohmann::json> items);
  void set_paging(Paging paging);
  void set_page_size(std::size_t page_size);
  // The next event-list requests answer these, one each, before the items are served again.
  void script_events(std::vector<Reply> replies);
  void script_account(std::vector<Reply> replies);

  std::vector<http_server::Received> events_requests() const;
  std::vector<http_server::Received> account_requests() const;

 private:
  http_server::Answer handle(const http_server::Received& request);
  http_server::Answer events(const http_server::Received& request);

  mutable std::mutex mutex_;
  std::string account_ = "ann@acme.com";
  std::vector<nlohmann::json> items_;
  Paging paging_ = Paging::Normal;
  std::size_t page_size_ = 50;
  std::deque<Reply> scripted_events_;
  std::deque<Reply> scripted_account_;
  std::vector<http_server::Received> events_requests_;
  std::vector<http_server::Received> account_requests_;
  int pages_served_ = 0;
  http_server::Server server_;  // last: it stops answering before the fields its handler uses go
};

}  // namespace fakes::google_calendar
