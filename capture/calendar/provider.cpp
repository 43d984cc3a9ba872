#include "capture/calendar/provider.h"

#include "capture/calendar/google_api.h"
#include "capture/oauth/endpoint.h"

#include <set>

namespace calendar::provider {
namespace {

using oauth::token::FetchError;

FetchError transient(std::string text) { return {FetchError::Kind::Transient, std::move(text)}; }

}  // namespace

oauth::token::LoginConfig login_config() {
  return {oauth::endpoint::origin("https://accounts.google.com") + "/o/oauth2/v2/auth",
          oauth::endpoint::origin("https://oauth2.googleapis.com") + "/token",
          "https://www.googleapis.com/auth/calendar.readonly",
          {{"access_type", "offline"}, {"prompt", "consent"}},
          std::nullopt};
}

common::Result<Events, FetchError> fetch_events(oauth::http::Client& http, std::string_view token, std::int64_t t0) {
  Events events;
  std::optional<std::string> page_token;
  std::set<std::string> seen_tokens;
  // The provider may answer pages with few items or none while a next page token says more follow, so
  // only pages that bring no event count against the guard; pages that do bring events end at 200.
  int pages_without_events = 0;
  for (;;) {
    const auto body = ZEMLY_TRY(oauth::token::get_json(http, google::events_url(t0, page_token), token));
    auto read = google::events_from_json(body);
    if (!read) return common::err(transient(read.error()));
    auto& page = *read;
    if (page.events.empty()) ++pages_without_events;
    events.insert(events.end(), std::make_move_iterator(page.events.begin()), std::make_move_iterator(page.events.end()));
    // A provider that keeps answering empty pages or the same token would otherwise be asked forever.
    if (!page.next_page_token || events.size() >= kEnoughEvents || pages_without_events >= kMaxPagesWithoutEvents ||
        !seen_tokens.insert(*page.next_page_token).second) {
      break;
    }
    page_token = std::move(page.next_page_token);
  }
  return events;
}

common::Result<std::string, FetchError> account(oauth::http::Client& http, std::string_view token) {
  const auto body = ZEMLY_TRY(oauth::token::get_json(http, google::account_url(), token));
  auto read = google::account_from_json(body);
  if (!read) return common::err(transient(read.error()));
  return std::move(*read);
}

}  // namespace calendar::provider
