/*
 * Takes addresses apart with libcurl's URL parser, so that schemes, hosts and origins are compared
 * as parsed parts. Each call makes its own parser handle and frees it on return, so the functions
 * share no state. parse and resolve report failure as an error result, while origin turns it into
 * an empty string that same_origin counts as no match.
 */
#include "webshell/ext/url.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>

namespace webshell::ext::url {
namespace {

struct HandleFree {
  void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
using Handle = std::unique_ptr<CURLU, HandleFree>;

struct StringFree {
  void operator()(char* text) const { curl_free(text); }
};

// The lambda takes an unsigned char because std::tolower is undefined for the negative values a
// plain char can hold.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// RFC 3986: ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ) before the first ':'.
std::string scheme_of(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(text[0]))) {
    return {};
  }
  for (const char c : text.substr(0, colon)) {
    // A '/' before the first colon ends up here, so "a/b:c" has no scheme, while "localhost:8080"
    // has the scheme "localhost".
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return {};
  }
  return lower(std::string(text.substr(0, colon)));
}

// A part that the address lacks is an error too, not an empty string.
common::Result<std::string> part(CURLU* handle, CURLUPart which, unsigned flags = 0) {
  char* raw = nullptr;
  if (const auto code = curl_url_get(handle, which, &raw, flags); code != CURLUE_OK) {
    return common::err(curl_url_strerror(code));
  }
  std::unique_ptr<char, StringFree> owned(raw);
  return std::string(raw);
}

// With a signed char, bytes from 0x80 up would be negative and count as blanks; as unsigned they
// pass.
bool has_control_or_space(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](unsigned char c) { return c <= 0x20 || c == 0x7f; });
}

common::Result<Handle> parse_hierarchical(std::string_view text) {
  Handle handle(curl_url());
  if (!handle) return common::err("out of memory");
  // libcurl reads up to a terminating null, which a string_view need not have.
  const std::string copy(text);
  if (const auto code = curl_url_set(handle.get(), CURLUPART_URL, copy.c_str(), CURLU_NON_SUPPORT_SCHEME);
      code != CURLUE_OK) {
    return common::err(std::string("invalid address: ") + curl_url_strerror(code));
  }
  return handle;
}

}  // namespace

common::Result<Url> parse(std::string_view text) {
  if (text.empty() || has_control_or_space(text)) return common::err("invalid address: empty or with blanks");
  Url url{scheme_of(text), {}, std::string(text)};
  if (url.scheme.empty()) return common::err("invalid address: no scheme");
  // Other schemes return before libcurl sees them, so host stays empty even when the text names
  // one.
  if (url.scheme != "http" && url.scheme != "https") return url;
  auto handle = parse_hierarchical(text);
  if (!handle) return common::err(handle.error());
  auto host = part(handle->get(), CURLUPART_HOST);
  if (!host || host->empty()) return common::err("invalid address: no host");
  url.host = lower(*host);
  return url;
}

common::Result<std::string> resolve(std::string_view base, std::string_view reference) {
  auto handle = parse_hierarchical(base);
  if (!handle) return common::err(handle.error());
  const std::string copy(reference);
  // The handle already holds the base, so libcurl resolves a relative reference against it: "z" on
  // the path /x/y gives /x/z.
  if (const auto code = curl_url_set(handle->get(), CURLUPART_URL, copy.c_str(), CURLU_NON_SUPPORT_SCHEME);
      code != CURLUE_OK) {
    return common::err(std::string("invalid address: ") + curl_url_strerror(code));
  }
  return part(handle->get(), CURLUPART_URL);
}

bool is_loopback_host(std::string_view host) { return host == "localhost" || host == "127.0.0.1"; }

std::string origin(std::string_view address) {
  auto parsed = parse_hierarchical(address);
  if (!parsed) return {};
  auto scheme = part(parsed->get(), CURLUPART_SCHEME);
  auto host = part(parsed->get(), CURLUPART_HOST);
  // Without a port in the address this yields the scheme's default, 443 for https; a scheme with
  // no known default fails, and the origin is empty.
  auto port = part(parsed->get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || !port) return {};
  return lower(*scheme) + "://" + lower(*host) + ":" + *port;
}

bool same_origin(std::string_view a, std::string_view b) {
  const auto first = origin(a);
  // Without the check for empty, two addresses that both fail to parse would count as one origin.
  return !first.empty() && first == origin(b);
}

}  // namespace webshell::ext::url
