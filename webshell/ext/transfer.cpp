/*
 * Runs a blocking HTTP exchange through libcurl, with a fresh easy handle for each hop, and walks
 * redirects itself so that the caller's allow hook sees an address before it is contacted. perform
 * loops over one_hop, which lends a Hop on its stack to the header, body and progress callbacks.
 * They fill in the response or stop the transfer, and one_hop turns curl's result code and the
 * Hop's flags into a response or an error text.
 */
#include "webshell/ext/transfer.h"

#include "webshell/ext/url.h"

#include "common/test_tls.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <mutex>

namespace webshell::ext::transfer {
namespace {

struct EasyFree {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// The lambda takes an unsigned char because std::tolower is undefined for negative values, which a
// plain char above 0x7F can be.
std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::string trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return std::string(text);
}

// What one hop of the exchange collects.
struct Hop {
  const Hooks* hooks = nullptr;
  CURL* easy = nullptr;
  std::uint64_t max_body = 0;
  Response response;
  std::uint64_t received = 0;
  // on_body stops the transfer in the same way for both reasons and curl reports CURLE_WRITE_ERROR
  // each time, so one_hop needs these two flags to tell them apart.
  bool aborted_by_receiver = false;
  bool too_large = false;
};

// curl passes one complete header line a call, including the status line and the closing blank
// line, which has no colon and is skipped. The split is at the first colon, so a value may hold
// colons of its own. Returning anything but the received size would make curl fail the transfer.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& hop = *static_cast<Hop*>(user);
  const std::string_view line(data, size * count);
  if (line.rfind("HTTP/", 0) == 0) {
    hop.response.headers.clear();  // a new response (after 100 Continue, say)
    return line.size();
  }
  if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    hop.response.headers.emplace_back(lower(trim(line.substr(0, colon))), trim(line.substr(colon + 1)));
  }
  return line.size();
}

bool is_redirect(long status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& hop = *static_cast<Hop*>(user);
  const std::string_view chunk(data, size * count);
  long status = 0;
  curl_easy_getinfo(hop.easy, CURLINFO_RESPONSE_CODE, &status);
  if (is_redirect(status)) return chunk.size();  // the body of a redirect is not the answer
  // Counting comes before delivery, so the piece that crosses the cap reaches neither on_data nor
  // the buffer. With max_body 10 and two pieces of 6 bytes, the first is delivered and the second
  // stops the transfer at 12; exactly 10 bytes would pass.
  hop.received += chunk.size();
  if (hop.max_body > 0 && hop.received > hop.max_body) {
    hop.too_large = true;
    return CURL_WRITEFUNC_ERROR;
  }
  if (!hop.hooks->on_data) {
    hop.response.body.append(chunk);
    return chunk.size();
  }
  // The length stays negative when the server announced no size, and must become nullopt rather
  // than a huge unsigned number.
  curl_off_t length = -1;
  curl_easy_getinfo(hop.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  const auto total = length >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(length)) : std::nullopt;
  if (!hop.hooks->on_data(chunk, total)) {
    hop.aborted_by_receiver = true;
    return CURL_WRITEFUNC_ERROR;
  }
  return chunk.size();
}

// A nonzero answer makes curl stop with CURLE_ABORTED_BY_CALLBACK. curl also calls this while no
// data moves, so a stalled transfer can be cancelled too.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto& hop = *static_cast<Hop*>(user);
  return hop.hooks->cancelled && hop.hooks->cancelled() ? 1 : 0;
}

// The test environment's CA and host mapping (test builds only); the list must outlive the exchange.
void apply_test_tls(CURL* easy, std::unique_ptr<curl_slist, ListFree>& connect_to) {
  if (const auto ca = common::test_tls::extra_ca_file()) curl_easy_setopt(easy, CURLOPT_CAINFO, ca->c_str());
  for (const auto& entry : common::test_tls::curl_connect_to()) {
    connect_to.reset(curl_slist_append(connect_to.release(), entry.c_str()));
  }
  if (connect_to) curl_easy_setopt(easy, CURLOPT_CONNECT_TO, connect_to.get());
}

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

common::Result<Response> one_hop(const Request& request, const Hooks& hooks) {
  std::unique_ptr<CURL, EasyFree> easy(curl_easy_init());
  if (!easy) return common::err("http: could not start a transfer");
  std::unique_ptr<curl_slist, ListFree> list;
  for (const auto& [name, value] : request.headers) {
    const auto line = name + ": " + value;
    auto* head = curl_slist_append(list.get(), line.c_str());
    // A failed append leaves the existing nodes alone, so list still frees them on this return.
    if (!head) return common::err("http: out of memory");
    if (!list) list.reset(head);  // later appends keep the same head
  }
  // curl keeps bare pointers to this object, the header list and the request's body, so all of
  // them must stay in place until curl_easy_perform returns.
  Hop hop;
  hop.hooks = &hooks;
  hop.easy = easy.get();
  hop.max_body = request.max_body;
  CURL* e = easy.get();
  curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  // perform follows redirects itself; if curl did, a target would skip the allow hook and the
  // removal of credentials.
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  // Keeps curl from using signals for time-outs, which do not mix with several threads.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, list.get());
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  if (request.low_speed_limit > 0) {
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, request.low_speed_limit);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.low_speed_time.count()));
  }
  // NOBODY keeps curl from waiting for a body that a HEAD answer does not carry. A GET without a
  // body needs no option at all; anything else takes the POST path with the method's name put in
  // place.
  if (request.method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else if (request.method != "GET" || !request.body.empty()) {
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, request.body.data());
    // With an explicit size the body may hold NUL bytes; otherwise curl would measure it with
    // strlen.
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  }
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &hop);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &hop);
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, &hop);
  if (!request.use_proxy) curl_easy_setopt(e, CURLOPT_PROXY, "");
  std::unique_ptr<curl_slist, ListFree> connect_to;
  apply_test_tls(e, connect_to);

  const auto code = curl_easy_perform(e);
  if (code == CURLE_ABORTED_BY_CALLBACK) return common::err("http: cancelled");
  if (code == CURLE_WRITE_ERROR && hop.aborted_by_receiver) return common::err("http: cancelled");
  if (code == CURLE_WRITE_ERROR && hop.too_large) {
    return common::err("http: the answer is larger than " + std::to_string(request.max_body) + " bytes");
  }
  if (code == CURLE_OPERATION_TIMEDOUT) return common::err(std::string(kTimedOut));
  if (code != CURLE_OK) return common::err(std::string("http: ") + curl_easy_strerror(code));
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &hop.response.status);
  hop.response.url = request.url;
  return std::move(hop.response);
}

}  // namespace

bool is_header_name(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) {
    return std::isalnum(c) || std::strchr("!#$%&'*+-.^_`|~", c);
  });
}

bool is_header_value(std::string_view text) {
  return std::none_of(text.begin(), text.end(), [](unsigned char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

std::optional<std::string> header(const Headers& headers, std::string_view name) {
  const auto wanted = lower(name);
  for (const auto& [key, value] : headers) {
    if (lower(key) == wanted) return value;
  }
  return std::nullopt;
}

common::Result<Response> perform(Request request, const Hooks& hooks) {
  global_init();
  // hops counts the redirects already followed: with max_redirects 10 up to eleven requests go
  // out, and with 0 the first redirect fails.
  for (int hops = 0;; ++hops) {
    if (hooks.allow) {
      if (auto allowed = hooks.allow(request.url); !allowed) return common::err(allowed.error());
    }
    auto response = one_hop(request, hooks);
    if (!response || !is_redirect(response->status)) return response;
    const auto location = header(response->headers, "location");
    // A redirect status without a Location is handed back as the answer, with an empty body
    // because on_body dropped it.
    if (!location) return response;
    if (hops >= request.max_redirects) return common::err("http: too many redirects");
    auto next = url::resolve(request.url, *location);
    if (!next) return common::err("http: bad redirect: " + next.error());
    // Like browsers: a 303, or a 301/302 after a POST, turns into a GET without a body.
    if (response->status == 303 || ((response->status == 301 || response->status == 302) && request.method == "POST")) {
      request.method = request.method == "HEAD" ? "HEAD" : "GET";
      request.body.clear();
    }
    // Credentials never follow a redirect to another origin.
    if (!url::same_origin(request.url, *next)) {
      // The request is edited in place, so these headers stay gone even if a later hop returns to
      // the first origin.
      std::erase_if(request.headers, [](const auto& h) { return lower(h.first) == "authorization" || lower(h.first) == "cookie"; });
    }
    request.url = std::move(*next);
  }
}

}  // namespace webshell::ext::transfer
