#include "capture/meeting_storage/send.h"

#include "capture/meeting_storage/digest.h"

#include "common/test_tls.h"

#include <curl/curl.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

namespace meeting_storage {
namespace {

constexpr std::size_t kChunk = 4096;

struct ListFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct UrlFree {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// The body: at most `left` bytes of the file, read 4,096 bytes at a time into curl's upload buffer. A
// file that got shorter since it was hashed ends early, which curl reports as a failed send.
struct Body {
  int fd;
  std::uint64_t left;
};

std::size_t read_body(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto& body = *static_cast<Body*>(user);
  const std::size_t room = std::min<std::uint64_t>(size * count, body.left);
  std::size_t filled = 0;
  while (filled < room) {
    const auto n = ::read(body.fd, buffer + filled, std::min(kChunk, room - filled));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return CURL_READFUNC_ABORT;
    filled += static_cast<std::size_t>(n);
  }
  body.left -= filled;
  return filled;
}

std::size_t discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }

// The value of a header line named `name` (lower case, with its colon), trimmed; none for another line.
std::optional<std::string_view> header_value(std::string_view line, std::string_view name) {
  if (line.size() <= name.size() ||
      !std::equal(name.begin(), name.end(), line.begin(),
                  [](char a, char b) { return a == (b >= 'A' && b <= 'Z' ? b - 'A' + 'a' : b); })) {
    return std::nullopt;
  }
  line.remove_prefix(name.size());
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
  return line;
}

// Keeps the first "x-ms-error-code" header of the answer.
std::size_t read_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& code = *static_cast<std::optional<std::string>*>(user);
  if (const auto value = header_value(std::string_view(data, size * count), "x-ms-error-code:"); value && !code) {
    code = put::error_code(*value).value_or("");
  }
  return size * count;
}

// Keeps the "Content-MD5" header of the answer.
std::size_t read_md5(char* data, std::size_t size, std::size_t count, void* user) {
  auto& md5 = *static_cast<std::optional<std::string>*>(user);
  if (const auto value = header_value(std::string_view(data, size * count), "content-md5:")) md5 = std::string(*value);
  return size * count;
}

#if ZEMLY_TEST_BUILD
// Whether the address is plain HTTP to a loopback host.
bool loopback_http(const std::string& url) {
  std::unique_ptr<CURLU, UrlFree> parsed(curl_url());
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return false;
  char* scheme = nullptr;
  char* host = nullptr;
  curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0);
  curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0);
  const std::string s = scheme ? scheme : "", h = host ? host : "";
  curl_free(scheme);
  curl_free(host);
  return s == "http" && (h == "127.0.0.1" || h == "localhost" || h == "[::1]");
}
#endif

const put::Answer kUnreadable{true, 0, "FileUnreadable"};

// Applies the test seams of the transport; the connection list must outlive the request.
void apply_test_transport(CURL* easy, const Transport& transport, const std::string& url,
                          std::unique_ptr<curl_slist, ListFree>& connect_to) {
#if ZEMLY_TEST_BUILD
  // Bearer tokens travel over TLS only; a loopback fake over plain HTTP only where the test allows it.
  if (transport.allow_loopback_http && loopback_http(url)) curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http");
  if (transport.ca_file) curl_easy_setopt(easy, CURLOPT_CAINFO, transport.ca_file->c_str());
  for (const auto& entry : transport.connect_to) {
    connect_to.reset(curl_slist_append(connect_to.release(), entry.c_str()));
  }
  if (connect_to) curl_easy_setopt(easy, CURLOPT_CONNECT_TO, connect_to.get());
#else
  (void)easy, (void)transport, (void)url, (void)connect_to;
#endif
}

#if ZEMLY_TEST_BUILD
std::chrono::seconds stall_window(const Transport& transport) { return transport.stall.value_or(kStall); }
#else
std::chrono::seconds stall_window(const Transport&) { return kStall; }
#endif

// One request to the storage service on the client's handle, reset from the request before (its open
// connection kept): the address, the transport, the stall window and the bearer token set; the
// header list must outlive the request.
struct Request {
  CURL* easy;
  std::unique_ptr<curl_slist, ListFree> connect_to;
  std::unique_ptr<curl_slist, ListFree> headers;

  Request(CURL* handle, const std::string& url, const std::string& bearer, const Transport& transport) : easy(handle) {
    curl_easy_reset(easy);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https");
    apply_test_transport(easy, transport, url, connect_to);
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    const long stall = static_cast<long>(stall_window(transport).count());
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, stall);
    // Fewer than `stall` bytes in `stall` seconds: nothing moves.
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, stall);
    add("Authorization", "Bearer " + bearer);
  }
  void add(const std::string& name, const std::string& value) {
    headers.reset(curl_slist_append(headers.release(), (name + ": " + value).c_str()));
  }
};

}  // namespace

Transport Transport::from_test_environment() {
  Transport transport;
  if (auto ca = common::test_tls::extra_ca_file()) transport.ca_file = std::move(*ca);
  transport.connect_to = common::test_tls::curl_connect_to();
  return transport;
}

void EasyFree::operator()(void* easy) const { curl_easy_cleanup(static_cast<CURL*>(easy)); }

Client::Client(Transport transport) : transport_(std::move(transport)), easy_(curl_easy_init()) {}

put::Answer Client::put(const std::string& url, const std::string& bearer, const std::filesystem::path& file,
                        std::string_view file_name, const digest::FileDigest* known) {
  const Fd fd{::open(file.c_str(), O_RDONLY | O_CLOEXEC)};
  if (fd.fd < 0) return kUnreadable;
  const bool still_known = known && known->stamp && known->stamp == digest::stamp_of(fd.fd);
  const auto digest = still_known ? common::Result<digest::FileDigest, std::string>(*known) : digest::md5_and_len(fd.fd);
  if (!digest || (!still_known && ::lseek(fd.fd, 0, SEEK_SET) != 0)) return kUnreadable;

  if (!easy_) return {};
  Request request(static_cast<CURL*>(easy_.get()), url, bearer, transport_);
  const auto date = put::http_date(times::now_seconds());
  for (const auto& [name, value] : put::headers(digest->md5, digest->length, file_name, date)) request.add(name, value);
  Body body{fd.fd, digest->length};
  std::optional<std::string> code;
  CURL* easy = request.easy;

  curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(digest->length));
  curl_easy_setopt(easy, CURLOPT_READFUNCTION, read_body);
  curl_easy_setopt(easy, CURLOPT_READDATA, &body);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, request.headers.get());
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, read_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &code);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, discard);

  if (curl_easy_perform(easy) != CURLE_OK) return {};
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  if (code && code->empty()) code.reset();
  return {true, static_cast<std::uint16_t>(status), std::move(code)};
}

put::Stored Client::head(const std::string& url, const std::string& bearer) {
  if (!easy_) return {};
  Request request(static_cast<CURL*>(easy_.get()), url, bearer, transport_);
  request.add("x-ms-version", "2021-12-02");
  request.add("x-ms-date", put::http_date(times::now_seconds()));
  std::optional<std::string> md5;
  CURL* easy = request.easy;
  curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, request.headers.get());
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, read_md5);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &md5);
  if (curl_easy_perform(easy) != CURLE_OK) return {};
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  return {true, static_cast<std::uint16_t>(status), status >= 200 && status <= 299 ? std::move(md5) : std::nullopt};
}

put::Answer send_put(const std::string& url, const std::string& bearer, const std::filesystem::path& file,
                     std::string_view file_name, const Transport& transport, const digest::FileDigest* known) {
  return Client(transport).put(url, bearer, file, file_name, known);
}

}  // namespace meeting_storage
