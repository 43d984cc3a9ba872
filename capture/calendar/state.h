#pragma once

#include "capture/calendar/host.h"
#include "capture/calendar/settings.h"
#include "capture/calendar/status.h"
#include "capture/oauth/token.h"
#include "capture-core/calendar/model.h"
#include "capture-core/calendar/prompter.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace calendar {

using capture_core::calendar::model::CalendarEvent;
using capture_core::calendar::model::Provider;
using Events = std::shared_ptr<const std::vector<CalendarEvent>>;

// One provider's connection.
struct Connection {
  std::optional<std::int64_t> last_sync_at;  // when the last successful sync began, Unix seconds
  std::vector<CalendarEvent> events;         // of the last successful sync
  struct Access {
    std::string token;
    std::int64_t expires_at = 0;  // Unix seconds
  };
  std::optional<Access> access;  // the cached bearer token of the provider's API
  std::optional<std::string> last_error;
  // The sign-in page's address while a connect waits whose browser no program could open.
  std::optional<std::string> address;
  status::Status status;
  // Disconnected because the keyring was locked when the saved connection was read: it may be there.
  bool unread = false;
  bool syncing = false;  // a sync thread of this provider exists: there is never a second
};

// Everything the sync and connection code change, under one lock.
struct Inner {
  Events events = std::make_shared<const std::vector<CalendarEvent>>();  // all providers', replaced whole
  std::map<Provider, oauth::token::OAuthClient> clients;                 // at start-up and after an import
  std::map<Provider, Connection> connections{{Provider::Google, Connection{}}};
  settings::CalendarSettings settings;

  // A new snapshot of every connection's events, providers in order, each in its stored order.
  void rebuild_events();
};

// The calendar's state for the whole process. Each member has its own lock and no code holds two
// of them at once (`inner_mutex` before `prompter_mutex` where both are needed in turn); none is held
// across the keychain, the network, a file, an emit or a thread start.
class CalendarState {
 public:
  explicit CalendarState(std::shared_ptr<Host> host);
  // Stops the waits of the calendar's threads and joins them.
  ~CalendarState();
  CalendarState(const CalendarState&) = delete;
  CalendarState& operator=(const CalendarState&) = delete;

  Host& host() { return *host_; }
  const Stop& stop() const { return stop_; }

  // The current snapshot, to be read without any lock.
  Events events() const;
  // The event id the user started a meeting from on the card; `take` removes it.
  std::optional<std::string> picked_for(bool take);
  void set_picked(std::optional<std::string> id);

  // Runs the job on a thread of this name; joined when the state goes. Throws std::system_error when
  // the system refuses the thread.
  void spawn(const char* name, std::function<void()> job);

  mutable std::mutex inner_mutex;
  Inner inner;
  std::mutex prompter_mutex;
  capture_core::calendar::prompter::CalendarPrompter prompter;
  // Asks a running browser sign-in to stop; read by its wait without a lock.
  std::atomic<bool> cancel{false};

 private:
  std::shared_ptr<Host> host_;
  Stop stop_;
  std::mutex picked_mutex_;
  std::optional<std::string> picked_;
  std::mutex threads_mutex_;
  std::vector<std::thread> threads_;
};

}  // namespace calendar
