/*
 * Carries out the storage requests on one reusable curl handle. Client::put() opens and hashes a
 * file, or takes a known digest whose stamp still fits, and sends it as a single body or, from
 * kBlocksFrom bytes on, through put_blocks(); head() asks for the MD5 of a stored blob. Each
 * request starts by resetting the shared handle, so a client can run only one at a time, and
 * whatever curl points to must live until the transfer ends. A transfer that curl reports as
 * failed comes back as not answered.
 */
#include "capture/meeting_storage/send.h"

#include "capture/meeting_storage/digest.h"

#include "common/test_tls.h"

#include <curl/curl.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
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

// Owns the descriptor and closes it on each return path. It must not be copied, or the same
// descriptor would be closed twice.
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
  // Capping at left keeps bytes added to the file since it was hashed out of the body. With 5,000
  // bytes left and room for 16,384, the loop reads 4,096 and then 904; the next call has no room
  // to fill and returns 0, which tells curl the body is complete.
  const std::size_t room = std::min<std::uint64_t>(size * count, body.left);
  std::size_t filled = 0;
  while (filled < room) {
    const auto n = ::read(body.fd, buffer + filled, std::min(kChunk, room - filled));
    if (n < 0 && errno == EINTR) continue;
    // Reached on a read error and also when the file ends while bytes are still owed. Returning 0
    // here would look like a proper end of the body, so the transfer is aborted instead.
    if (n <= 0) return CURL_READFUNC_ABORT;
    filled += static_cast<std::size_t>(n);
  }
  body.left -= filled;
  return filled;
}

// Claims the full size, because curl fails a transfer whose callback took less. Without a write
// callback curl would print the answer's body to standard output.
std::size_t discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }

// Keeps up to 1 MiB of the answer's body.
std::size_t keep(char* data, std::size_t size, std::size_t count, void* user) {
  auto& body = *static_cast<std::string*>(user);
  // The inner min keeps the subtraction from going below zero. With 1,048,000 bytes held, 576 more
  // fit; anything beyond is dropped but still reported as taken, so that the transfer goes on.
  body.append(data, std::min(size * count, (std::size_t{1} << 20) - std::min(body.size(), std::size_t{1} << 20)));
  return size * count;
}

// The value of a header line named `name` (lower case, with its colon), trimmed; none for another line.
std::optional<std::string_view> header_value(std::string_view line, std::string_view name) {
  // Header names may arrive in any case, so upper-case letters of the line are lowered before
  // comparing. The size check comes first because equal() reads name.size() characters of the
  // line.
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
    // An unprintable code is stored as an empty string, which still marks the header as seen;
    // perform() turns it into no code at the end.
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
  // An address that curl cannot parse answers false, which leaves the request on HTTPS only.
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

// Marked as answered with status 0, so that put::classify() yields Failed with this code instead
// of a retry.
const put::Answer kUnreadable{true, 0, "FileUnreadable"};

// Applies the test seams of the transport; the connection list must outlive the request.
void apply_test_transport(CURL* easy, const Transport& transport, const std::string& url,
                          std::unique_ptr<curl_slist, ListFree>& connect_to) {
#if ZEMLY_TEST_BUILD
  // Bearer tokens travel over TLS only; a loopback fake over plain HTTP only where the test allows it.
  if (transport.allow_loopback_http && loopback_http(url)) curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http");
  if (transport.ca_file) curl_easy_setopt(easy, CURLOPT_CAINFO, transport.ca_file->c_str());
  for (const auto& entry : transport.connect_to) {
    // Appending returns the head of the list, so ownership is released for the call and taken back
    // with the result.
    connect_to.reset(curl_slist_append(connect_to.release(), entry.c_str()));
  }
  if (connect_to) curl_easy_setopt(easy, CURLOPT_CONNECT_TO, connect_to.get());
#else
  (void)easy, (void)transport, (void)url, (void)connect_to;
#endif
}

#if ZEMLY_TEST_BUILD
// Test builds may shorten the window; the other build uses the fixed value and ignores the field.
std::chrono::seconds stall_window(const Transport& transport) { return transport.stall.value_or(kStall); }
#else
std::chrono::seconds stall_window(const Transport&) { return kStall; }
#endif

// One request to the storage service on the client's handle, reset from the request before (its open
// connection kept): the address, the transport, the stall window and the bearer token set; the
// header list must outlive the request.
struct Request {
  // Borrowed from the client, which frees it; the two lists belong to this request. curl stores
  // only pointers to the lists, so the request must outlive the transfer.
  CURL* easy;
  std::unique_ptr<curl_slist, ListFree> connect_to;
  std::unique_ptr<curl_slist, ListFree> headers;

  Request(CURL* handle, const std::string& url, const std::string& bearer, const Transport& transport) : easy(handle) {
    // Clears the options of the previous request, including its body, callbacks and pointers to
    // objects that are gone by now, while curl keeps the open connection for reuse.
    curl_easy_reset(easy);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https");
    // Must follow the HTTPS restriction above, since it may replace that with plain HTTP for a
    // loopback test server.
    apply_test_transport(easy, transport, url, connect_to);
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    // Keeps curl from using signals for its timeouts, which would not be sound in a program with
    // several threads.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    const long stall = static_cast<long>(stall_window(transport).count());
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, stall);
    // Fewer than `stall` bytes in `stall` seconds: nothing moves.
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // No limit is set on the total time: a large upload may take as long as it needs while bytes
    // keep moving, and only a standstill ends it.
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, stall);
    add("Authorization", "Bearer " + bearer);
  }
  void add(const std::string& name, const std::string& value) {
    // curl copies the text of the line, so the temporary string may go away after the call.
    headers.reset(curl_slist_append(headers.release(), (name + ": " + value).c_str()));
  }
};

}  // namespace

// Collects the certificate file and connection overrides of the test environment. They take effect
// only in a test build, where apply_test_transport() reads them.
Transport Transport::from_test_environment() {
  Transport transport;
  if (auto ca = common::test_tls::extra_ca_file()) transport.ca_file = std::move(*ca);
  transport.connect_to = common::test_tls::curl_connect_to();
  return transport;
}

namespace {

// Performs the request: its status and error code, or not answered.
put::Answer perform(Request& request) {
  std::optional<std::string> code;
  // The header list is handed over here and not in the constructor, because the callers go on
  // adding headers until then.
  curl_easy_setopt(request.easy, CURLOPT_HTTPHEADER, request.headers.get());
  curl_easy_setopt(request.easy, CURLOPT_HEADERFUNCTION, read_header);
  curl_easy_setopt(request.easy, CURLOPT_HEADERDATA, &code);
  // A code read before the transfer broke off is dropped too: a default Answer means not answered,
  // which put::classify() retries.
  if (curl_easy_perform(request.easy) != CURLE_OK) return {};
  long status = 0;
  curl_easy_getinfo(request.easy, CURLINFO_RESPONSE_CODE, &status);
  if (code && code->empty()) code.reset();
  return {true, static_cast<std::uint16_t>(status), std::move(code)};
}

bool stored(const put::Answer& answer) { return answer.answered && answer.status >= 200 && answer.status <= 299; }

// A block's name: the same length for every block of a blob, and tied to the file's content, so a
// block of another content is never taken for one of this.
std::string block_id(const std::string& file_md5, std::size_t index) {
  // The six-digit padding gives blocks 7 and 12 the endings "-000007" and "-000012", so the
  // encoded names are equally long, as the service demands within one blob. The same content
  // always gives the same names, which lets a later attempt recognise its blocks.
  char number[16];
  std::snprintf(number, sizeof number, "%06zu", index);
  return digest::base64(file_md5 + "-" + number);
}

// Escapes the three characters of standard Base64 that have a meaning of their own in a URL, so a
// trailing "==" becomes "%3D%3D". Other characters pass unchanged, so this is no general escaper.
std::string query_escaped(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '+' || c == '/' || c == '=') {
      static constexpr char kHex[] = "0123456789ABCDEF";
      out += '%';
      out += kHex[static_cast<unsigned char>(c) >> 4];
      out += kHex[c & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}

// The names and sizes of the uncommitted blocks a Get Block List answer lists.
std::map<std::string, std::uint64_t> uncommitted(std::string_view xml) {
  std::map<std::string, std::uint64_t> blocks;
  const auto field = [](std::string_view block, std::string_view tag) -> std::string_view {
    const std::string open = "<" + std::string(tag) + ">", close = "</" + std::string(tag) + ">";
    const auto start = block.find(open);
    const auto end = start == std::string_view::npos ? start : block.find(close, start);
    if (end == std::string_view::npos) return {};
    return block.substr(start + open.size(), end - start - open.size());
  };
  // "<Block>" with its closing bracket does not match the opening "<BlockList>" tag.
  for (std::size_t at = xml.find("<Block>"); at != std::string_view::npos; at = xml.find("<Block>", at + 1)) {
    const auto block = xml.substr(at, xml.find("</Block>", at) - at);
    const auto size = field(block, "Size");
    // A listing cut off by the limit in keep() can end inside a block. A size that is missing
    // reads as 0 and one cut short will not fit, so such a block does not match and is sent again.
    blocks[std::string(field(block, "Name"))] = std::strtoull(std::string(size).c_str(), nullptr, 10);
  }
  return blocks;
}

}  // namespace

void EasyFree::operator()(void* easy) const { curl_easy_cleanup(static_cast<CURL*>(easy)); }

// Creating the handle can fail; put() and head() test for that and report not answered.
Client::Client(Transport transport) : transport_(std::move(transport)), easy_(curl_easy_init()) {}

put::Answer Client::put(const std::string& url, const std::string& bearer, const std::filesystem::path& file,
                        std::string_view file_name, const digest::FileDigest* known) {
  // Hashing, the stamp check and sending all use this one descriptor, so they see the same file
  // even if its path is replaced meanwhile.
  const Fd fd{::open(file.c_str(), O_RDONLY | O_CLOEXEC)};
  if (fd.fd < 0) return kUnreadable;
  // A digest from an earlier run is reused only while the open file still carries the stamp noted
  // with it. This saves reading the whole file twice.
  const bool still_known = known && known->stamp && known->stamp == digest::stamp_of(fd.fd);
  const auto digest = still_known ? common::Result<digest::FileDigest, std::string>(*known) : digest::md5_and_len(fd.fd);
  // Hashing leaves the descriptor at the end of the file, so it must go back to the start or the
  // body would come up empty. With a known digest nothing was read and the position is still 0.
  if (!digest || (!still_known && ::lseek(fd.fd, 0, SEEK_SET) != 0)) return kUnreadable;

  if (!easy_) return {};
  if (digest->length >= kBlocksFrom) return put_blocks(url, bearer, fd.fd, *digest, file_name);
  Request request(static_cast<CURL*>(easy_.get()), url, bearer, transport_);
  const auto date = put::http_date(times::now_seconds());
  for (const auto& [name, value] : put::headers(digest->md5, digest->length, file_name, date)) request.add(name, value);
  // curl holds a pointer to this object, which must stay in place until perform() returns.
  Body body{fd.fd, digest->length};
  CURL* easy = request.easy;
  curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
  // Tells curl how many bytes to expect. It is the same length as in the Content-Length header and
  // in body.left, and the three have to agree.
  curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(digest->length));
  curl_easy_setopt(easy, CURLOPT_READFUNCTION, read_body);
  curl_easy_setopt(easy, CURLOPT_READDATA, &body);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, discard);
  return perform(request);
}

put::Answer Client::put_blocks(const std::string& url, const std::string& bearer, int fd, const digest::FileDigest& digest,
                               std::string_view file_name) {
  // The date is taken for each request, so it stays current during an upload of many blocks.
  const auto storage_headers = [](Request& request) {
    request.add("x-ms-version", "2021-12-02");
    request.add("x-ms-date", put::http_date(times::now_seconds()));
  };
  CURL* easy = static_cast<CURL*>(easy_.get());

  // What an earlier attempt left: blocks sent but not yet put together.
  std::string listed;
  {
    Request request(easy, url + "?comp=blocklist&blocklisttype=uncommitted", bearer, transport_);
    storage_headers(request);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, keep);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &listed);
    const auto answer = perform(request);
    if (!answer.answered) return answer;
    // A refusal here does not end the upload: the listing is emptied, each block is sent, and a
    // lasting refusal comes back with the first of them.
    if (!stored(answer)) listed.clear();
  }
  const auto held = uncommitted(listed);

  std::string list = "<?xml version=\"1.0\" encoding=\"utf-8\"?><BlockList>";
  std::string block(kBlockSize, '\0');
  // A file of two full blocks and 10 bytes gives indexes 0, 1 and 2 with lengths kBlockSize,
  // kBlockSize and 10.
  for (std::uint64_t offset = 0, index = 0; offset < digest.length; offset += kBlockSize, ++index) {
    const std::uint64_t length = std::min(kBlockSize, digest.length - offset);
    const std::string id = block_id(digest.md5, index);
    // Added before the check below, so that a block already held is listed too. The order of this
    // list is the order of the content in the finished blob.
    list += "<Latest>" + id + "</Latest>";
    // A block counts as held only when its size fits as well as its name; then neither the read
    // nor the upload is needed.
    if (const auto it = held.find(id); it != held.end() && it->second == length) continue;
    for (std::uint64_t filled = 0; filled < length;) {
      // pread() takes the position as an argument, so skipped blocks need no seeking and it does
      // not matter where hashing left the descriptor. It may return less than asked, hence the
      // loop.
      const auto n = ::pread(fd, block.data() + filled, length - filled, static_cast<off_t>(offset + filled));
      if (n < 0 && errno == EINTR) continue;
      // 0 means that the file has become shorter than its digest says, so the blocks could no
      // longer add up to the hashed content.
      if (n <= 0) return kUnreadable;
      filled += static_cast<std::uint64_t>(n);
    }
    const std::string_view bytes(block.data(), length);
    Request request(easy, url + "?comp=block&blockid=" + query_escaped(id), bearer, transport_);
    storage_headers(request);
    request.add("Content-MD5", digest::md5_base64(bytes));
    request.add("Content-Type", "application/octet-stream");
    request.add("Expect", "");  // the listing above already showed the token is taken: no round trip to ask
    // CURLOPT_POSTFIELDS makes curl send a POST; this changes the method to PUT and leaves the
    // body alone. curl does not copy these bytes, so the block buffer may be refilled only after
    // perform() returns.
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, "PUT");
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, bytes.data());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(length));
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, discard);
    // Stops at the first failure. Blocks sent so far stay uncommitted in storage, where the next
    // attempt finds them by name and skips them.
    if (const auto answer = perform(request); !stored(answer)) return answer;
  }
  list += "</BlockList>";

  // The blob takes on the new content only with this request, so an upload that breaks off earlier
  // leaves the previous blob as it was.
  Request request(easy, url + "?comp=blocklist", bearer, transport_);
  storage_headers(request);
  request.add("Content-Type", "application/xml");
  // Stored as a property of the blob, which head() later reads back as Content-MD5. Without it the
  // comparison in a sync run would find no digest and send the file again.
  request.add("x-ms-blob-content-md5", digest.md5);
  request.add("x-ms-blob-content-type", std::string(put::content_type(file_name)));
  curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, "PUT");
  curl_easy_setopt(easy, CURLOPT_POSTFIELDS, list.data());
  curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(list.size()));
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, discard);
  return perform(request);
}

put::Stored Client::head(const std::string& url, const std::string& bearer) {
  if (!easy_) return {};
  Request request(static_cast<CURL*>(easy_.get()), url, bearer, transport_);
  request.add("x-ms-version", "2021-12-02");
  request.add("x-ms-date", put::http_date(times::now_seconds()));
  std::optional<std::string> md5;
  CURL* easy = request.easy;
  // Turns the request into a HEAD, which returns the blob's properties without its content.
  curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, request.headers.get());
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, read_md5);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &md5);
  if (curl_easy_perform(easy) != CURLE_OK) return {};
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  // The MD5 is passed on only with a 2xx status; the header of an error answer would describe that
  // answer and not the blob.
  return {true, static_cast<std::uint16_t>(status), status >= 200 && status <= 299 ? std::move(md5) : std::nullopt};
}

put::Answer send_put(const std::string& url, const std::string& bearer, const std::filesystem::path& file,
                     std::string_view file_name, const Transport& transport, const digest::FileDigest* known) {
  // Uses a client of its own for the one call, so no connection is kept for the next file.
  return Client(transport).put(url, bearer, file, file_name, known);
}

}  // namespace meeting_storage
