#pragma once

#include "webshell/ext/extension.h"
#include "webshell/ext/workers.h"

#include <chrono>
#include <cstdint>

#include <map>
#include <memory>
#include <mutex>
#include <string>

// The HTTP extension: requests from the pages, through libcurl, to the addresses the calling window
// may reach; the address and every redirect target are checked before anything connects there.
//
// Commands:
//   fetch: raw body (the request body, possibly empty) with the "args" header
//          {rid, method, url, headers: [[name, value]…], connectTimeout?, timeout? (milliseconds)}
//          → {status, url, headers: [[name, value]…]}; the body waits for fetch_read_body
//   fetch_read_body {rid} → the body's bytes
//   fetch_cancel {rid} → null; a running fetch ends with "http: cancelled"
// The page picks the request id (a string), so it can cancel before the answer arrives.
//
// Fetches run on threads of their own, a few at a time, so a server that never answers cannot hold
// the threads that file work needs; and only a few of them go to one server (scheme, host and port)
// at a time, so a server that never answers cannot hold the fetches to others either. Without a `timeout` from the page a fetch ends after
// Limits::timeout; a transfer that stalls for Limits::stall_time ends too; a body larger than
// Limits::max_body fails with "http: the answer is larger than N bytes".
namespace webshell::ext::http {

struct Limits {
  std::size_t concurrent = 16;  // fetches at a time
  std::size_t per_server = 4;   // of them to one server
  std::chrono::milliseconds timeout{300'000};
  std::chrono::seconds stall_time{60};  // under one byte a second for this long
  std::uint64_t max_body = 64ull * 1024 * 1024;
};

class Http final : public Extension {
 public:
  explicit Http(Limits limits = {}) : limits_(limits), workers_(limits.concurrent, "zemly-http", limits.per_server) {}
  bool knows(std::string_view command) const override;
  void handle(Request request, capability::Grant grant, Reply reply) override;

 private:
  struct Exchange;
  void fetch(const Request& request, const nlohmann::json& args, capability::Grant grant, Reply reply);
  // Removes the exchange of that id, if the window started it; with `answered_only`, only once its
  // answer is complete.
  std::shared_ptr<Exchange> take(const std::string& rid, const std::string& window, bool answered_only = false);
  // Removes this exchange, if its id still names it (the page may have cancelled it and used the id
  // again).
  void forget(const std::string& rid, const std::shared_ptr<Exchange>& exchange);

  Limits limits_;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Exchange>> exchanges_;
  workers::Workers workers_;  // last: its threads stop before the rest goes
};

}  // namespace webshell::ext::http
