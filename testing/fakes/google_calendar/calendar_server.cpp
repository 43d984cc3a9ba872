/*
 * Answers two GET paths of a calendar API from state that a test sets. The server calls handle()
 * on a thread per connection; it takes the mutex, checks method and bearer header, records the
 * request and prefers a scripted reply over the built one. Event lists are built by events(),
 * either as real pages over the items or in one of the endless modes. Setters take the same mutex,
 * so a test can change the state between two page requests.
 */
#include "testing/fakes/google_calendar/calendar_server.h"

namespace fakes::google_calendar {
namespace {

constexpr char kPrimary[] = "/calendar/v3/calendars/primary";
constexpr char kEvents[] = "/calendar/v3/calendars/primary/events";

http_server::Answer answer(int status, std::string body) {
  http_server::Answer out;
  out.status = status;
  out.body = std::move(body);
  return out;
}

http_server::Answer error_answer(int status, const std::string& message) {
  return answer(status, nlohmann::json{{"error", {{"code", status}, {"message", message}}}}.dump());
}

}  // namespace

CalendarServer::CalendarServer() : server_([this](const http_server::Received& request) { return handle(request); }) {}

void CalendarServer::set_account(std::string id) {
  std::lock_guard lock(mutex_);
  account_ = std::move(id);
}

void CalendarServer::set_items(std::vector<nlohmann::json> items) {
  std::lock_guard lock(mutex_);
  items_ = std::move(items);
}

void CalendarServer::set_paging(Paging paging) {
  std::lock_guard lock(mutex_);
  paging_ = paging;
}

void CalendarServer::set_page_size(std::size_t page_size) {
  std::lock_guard lock(mutex_);
  page_size_ = page_size;
}

void CalendarServer::script_events(std::vector<Reply> replies) {
  std::lock_guard lock(mutex_);
  // Appends, so replies from two calls queue up one after the other, while set_items() replaces
  // what was there.
  scripted_events_.insert(scripted_events_.end(), replies.begin(), replies.end());
}

void CalendarServer::script_account(std::vector<Reply> replies) {
  std::lock_guard lock(mutex_);
  scripted_account_.insert(scripted_account_.end(), replies.begin(), replies.end());
}

std::vector<http_server::Received> CalendarServer::events_requests() const {
  std::lock_guard lock(mutex_);
  return events_requests_;
}

std::vector<http_server::Received> CalendarServer::account_requests() const {
  std::lock_guard lock(mutex_);
  return account_requests_;
}

http_server::Answer CalendarServer::handle(const http_server::Received& request) {
  std::lock_guard lock(mutex_);
  // Both refusals come before the recording, so a request with a wrong method or no bearer header
  // neither shows up in the recorded lists nor uses up a scripted reply.
  if (request.method != "GET") return error_answer(405, "Method not allowed");
  const auto bearer = request.headers.find("authorization");
  // rfind with position 0 is a prefix test. Whatever follows "Bearer " is accepted.
  if (bearer == request.headers.end() || bearer->second.rfind("Bearer ", 0) != 0) {
    return error_answer(401, "Request is missing required authentication credential.");
  }
  if (request.path == kPrimary) {
    account_requests_.push_back(request);
    if (!scripted_account_.empty()) {
      auto reply = scripted_account_.front();
      scripted_account_.pop_front();
      return answer(reply.status, reply.body);
    }
    return answer(200, nlohmann::json{{"kind", "calendar#calendar"}, {"id", account_}, {"summary", account_},
                                {"timeZone", "Europe/Berlin"}}.dump());
  }
  if (request.path == kEvents) {
    events_requests_.push_back(request);
    if (!scripted_events_.empty()) {
      auto reply = scripted_events_.front();
      scripted_events_.pop_front();
      return answer(reply.status, reply.body);
    }
    return events(request);
  }
  return error_answer(404, "Not Found");
}

// With the lock held.
http_server::Answer CalendarServer::events(const http_server::Received& request) {
  // Without a "?" the substring starts at the end of the target, which gives an empty query and so
  // the first page.
  const auto query = request.target.substr(request.target.find('?') == std::string::npos ? request.target.size()
                                                                                         : request.target.find('?') + 1);
  const auto token = http_server::form_value(query, "pageToken");
  nlohmann::json page{{"kind", "calendar#events"}, {"summary", account_}, {"items", nlohmann::json::array()}};
  // Counts over all paging modes and is not reset, which keeps the tokens of the endless modes
  // distinct: "empty-1", then "empty-2".
  const int served = ++pages_served_;
  const nlohmann::json filler{{"id", "filler-" + std::to_string(served)},
                              {"start", {{"dateTime", "2026-12-13T10:00:00Z"}}},
                              {"end", {{"dateTime", "2026-12-13T11:00:00Z"}}}};
  switch (paging_) {
    case Paging::EmptyPagesForever:
      page["nextPageToken"] = "empty-" + std::to_string(served);
      return answer(200, page.dump());
    case Paging::SameTokenForever:
      page["items"].push_back(filler);
      page["nextPageToken"] = "again";
      return answer(200, page.dump());
    case Paging::OneItemPagesForever:
      page["items"].push_back(filler);
      page["nextPageToken"] = "one-" + std::to_string(served);
      return answer(200, page.dump());
    case Paging::Normal:
      break;
  }
  std::size_t first = 0;
  if (!token.empty()) {
    if (token.rfind("page-", 0) != 0) return error_answer(400, "Invalid pageToken");
    // The token holds a page index, not an item offset: with 50 a page, "page-2" starts at item
    // 100. The offset follows the current page size, so changing the size in the middle of a
    // listing shifts the pages.
    first = std::stoul(token.substr(5)) * page_size_;
  }
  for (std::size_t i = first; i < items_.size() && i < first + page_size_; ++i) page["items"].push_back(items_[i]);
  // A token is given only while items remain. With 120 items and 50 a page, the first answer names
  // "page-1", the second "page-2", and the third, starting at 100, names none, which ends the
  // client's loop.
  if (first + page_size_ < items_.size()) page["nextPageToken"] = "page-" + std::to_string(first / page_size_ + 1);
  return answer(200, page.dump());
}

}  // namespace fakes::google_calendar
