/*
 * Runs HTTP requests for pages and hands each answer over in two steps: status, address and
 * headers first, the body on a later command. `handle` parses the arguments and either starts a
 * fetch or takes an exchange out of the shared map. `fetch` checks the request, registers its
 * exchange under the page's id and posts a job; the worker fills the exchange and replies. The map
 * is guarded by `mutex_`, while the two atomics carry cancellation to the worker and completion
 * back from it.
 */
#include "webshell/ext/http.h"

#include "webshell/ext/transfer.h"
#include "webshell/ext/url.h"

#include <algorithm>
#include <atomic>
#include <chrono>

namespace webshell::ext::http {
namespace {

// Missing or null `headers` gives an empty list; one malformed pair fails the whole list, so
// `[["Accept"]]` is refused for its size of 1.
common::Result<transfer::Headers> read_headers(const nlohmann::json& args) {
  transfer::Headers headers;
  const auto it = args.find("headers");
  if (it == args.end() || it->is_null()) return headers;
  const auto bad = common::err("http: `headers` must be a list of [name, value] texts");
  if (!it->is_array()) return bad;
  for (const auto& pair : *it) {
    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) return bad;
    auto name = pair[0].get<std::string>();
    auto value = pair[1].get<std::string>();
    if (!transfer::is_header_name(name) || !transfer::is_header_value(value)) return common::err("http: invalid header " + name);
    headers.emplace_back(std::move(name), std::move(value));
  }
  return headers;
}

// A negative, fractional or non-number value counts as absent: 5000 gives five seconds, -1 gives
// the fallback.
std::chrono::milliseconds milliseconds(const nlohmann::json& args, std::string_view name, std::chrono::milliseconds fallback) {
  const auto it = args.find(name);
  return it != args.end() && it->is_number_unsigned() ? std::chrono::milliseconds(it->get<std::uint64_t>()) : fallback;
}

}  // namespace

// Shared by the map and the worker's job, so a cancelled exchange taken out of the map lives on
// until the job ends.
struct Http::Exchange {
  std::string window;
  std::atomic<bool> cancelled{false};
  std::atomic<bool> answered{false};  // set once `body` is complete; nothing writes it after
  std::string body;
};

bool Http::knows(std::string_view command) const {
  return command == "fetch" || command == "fetch_read_body" || command == "fetch_cancel";
}

void Http::handle(Request request, capability::Grant grant, Reply reply) {
  auto args = arguments(request);
  if (!args) return reply(failure("http: " + args.error()));
  auto rid = text_argument(*args, "rid");
  if (!rid) return reply(failure("http: " + rid.error()));
  if (request.command == "fetch") return fetch(request, *args, std::move(grant), std::move(reply));
  const bool reading = request.command == "fetch_read_body";
  // A body is handed out only once the fetch has finished writing it.
  const auto exchange = take(*rid, request.window, reading);
  if (!exchange) return reply(reading ? Response(failure("http: no answer waits under that request id")) : nullptr);
  if (reading) return reply(Bytes{std::move(exchange->body), "application/octet-stream"});
  // Also reached when the fetch has already answered; the waiting body is then dropped with the
  // exchange.
  exchange->cancelled = true;
  reply(nullptr);
}

// Lookup and removal happen under one lock, so of two reads with the same id only one gets the
// body. An id started by another window looks the same as an unknown one.
std::shared_ptr<Http::Exchange> Http::take(const std::string& rid, const std::string& window, bool answered_only) {
  std::lock_guard lock(mutex_);
  const auto it = exchanges_.find(rid);
  if (it == exchanges_.end() || it->second->window != window) return nullptr;
  if (answered_only && !it->second->answered) return nullptr;
  auto exchange = it->second;
  exchanges_.erase(it);
  return exchange;
}

void Http::forget(const std::string& rid, const std::shared_ptr<Exchange>& exchange) {
  std::lock_guard lock(mutex_);
  if (const auto it = exchanges_.find(rid); it != exchanges_.end() && it->second == exchange) exchanges_.erase(it);
}

void Http::fetch(const Request& request, const nlohmann::json& args, capability::Grant grant, Reply reply) {
  transfer::Request outgoing;
  auto url = text_argument(args, "url");
  if (!url) return reply(failure("http: " + url.error()));
  // Refused before anything connects.
  if (!grant.allows_url(*url)) return reply(failure("http: the address is not allowed: " + *url));
  outgoing.url = *url;
  if (auto method = text_argument(args, "method"); method) {
    if (!transfer::is_header_name(*method)) return reply(failure("http: invalid method"));
    outgoing.method = *method;
  }
  auto headers = read_headers(args);
  if (!headers) return reply(failure(headers.error()));
  outgoing.headers = std::move(*headers);
  if (request.raw) outgoing.body = request.body;
  outgoing.connect_timeout = milliseconds(args, "connectTimeout", outgoing.connect_timeout);
  outgoing.timeout = milliseconds(args, "timeout", limits_.timeout);
  outgoing.low_speed_limit = 1;
  outgoing.low_speed_time = limits_.stall_time;
  outgoing.max_body = limits_.max_body;

  const auto rid = args["rid"].get<std::string>();
  auto exchange = std::make_shared<Exchange>();
  exchange->window = request.window;
  {
    // Registered before the job is posted, so a cancel finds the fetch even while it is queued.
    // Ids are shared by all windows, and one stays in use until its body is read, it is cancelled
    // or the fetch fails.
    std::lock_guard lock(mutex_);
    if (!exchanges_.emplace(rid, exchange).second) return reply(failure("http: the request id is in use"));
  }
  // Worked out in its own statement because `outgoing` is moved into the job below.
  auto server = url::origin(outgoing.url);
  workers_.post(std::move(server), [this, rid, exchange, grant = std::move(grant), outgoing = std::move(outgoing),
                 reply = std::move(reply)]() mutable {
    transfer::Hooks hooks;
    hooks.allow = [&grant](const std::string& address) -> common::Result<void> {
      if (grant.allows_url(address)) return {};
      return common::err("http: the address is not allowed: " + address);
    };
    hooks.cancelled = [&exchange] { return exchange->cancelled.load(); };
    auto answer = transfer::perform(std::move(outgoing), hooks);
    if (!answer) {
      forget(rid, exchange);
      return reply(failure(answer.error()));
    }
    exchange->body = std::move(answer->body);
    // Set after the body is stored and before the reply, so a page that reads as soon as it sees
    // the status finds the whole body.
    exchange->answered = true;
    nlohmann::json headers = nlohmann::json::array();
    for (auto& [name, value] : answer->headers) headers.push_back({name, value});
    reply(nlohmann::json{{"status", answer->status}, {"url", answer->url}, {"headers", std::move(headers)}});
  });
}

}  // namespace webshell::ext::http
