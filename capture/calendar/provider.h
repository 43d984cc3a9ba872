#pragma once

#include "capture/oauth/http.h"
#include "capture/oauth/token.h"
#include "capture-core/calendar/model.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The provider's answers over HTTP: the account and all pages of the event list.
namespace calendar::provider {

// Google's OAuth endpoints with the read-only calendar scope, offline access and consent asked every
// time; the sign-in and the sync's token refresh both use it.
oauth::token::LoginConfig login_config();

// The most pages without a single event one sync asks for, whatever the provider answers.
inline constexpr int kMaxPagesWithoutEvents = 10;
// Enough events for one sync: no further page is asked for once the list holds this many.
inline constexpr std::size_t kEnoughEvents = 200;

using Events = std::vector<capture_core::calendar::model::CalendarEvent>;

// The events of the sync window that began at t0, page after page, until a page without a next page
// token, 200 events or more, a page token seen before, or the 10th page that brought no event. Any failed
// page fails the whole list: Unauthorized for a 401, Transient otherwise.
common::Result<Events, oauth::token::FetchError> fetch_events(oauth::http::Client& http, std::string_view token,
                                                              std::int64_t t0);

// The id of the user's primary calendar.
common::Result<std::string, oauth::token::FetchError> account(oauth::http::Client& http, std::string_view token);

}  // namespace calendar::provider
