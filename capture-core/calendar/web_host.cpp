/*
 * Finds the host that a browser would reach for an address, so a link can be judged by where it
 * leads. host_of strips the text, splits off the scheme, cuts out the authority and drops
 * credentials and port. A web host then passes through percent decoding, ICU's domain mapping and
 * the IPv4 reading, while other schemes keep theirs as lower-case text. No value means that the
 * address is refused; an empty string means that it was read but gives no host to go by.
 */
#include "capture-core/calendar/web_host.h"

#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace capture_core::calendar::web_host {
namespace {

// The schemes whose addresses lead to a server by its domain name ("file" aside).
constexpr std::array<std::string_view, 5> kWebSchemes{"ftp", "http", "https", "ws", "wss"};

// Plain ASCII ranges, since the C library's character tests depend on the locale and are undefined
// for negative char values.
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
  return out;
}

// Without the controls and spaces at either end, and without tabs and line breaks anywhere.
std::string cleaned(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  std::string out;
  std::copy_if(text.begin(), text.end(), std::back_inserter(out), [](char c) { return c != '\t' && c != '\n' && c != '\r'; });
  return out;
}

bool forbidden_in_host(unsigned char c) {
  switch (c) {
    case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<': case '>':
    case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

// A "%" that remains after the single round of decoding is refused: "a%2541" becomes "a%41" and
// fails here instead of being decoded again.
bool forbidden_in_domain(unsigned char c) { return forbidden_in_host(c) || c <= 0x1f || c == '%' || c == 0x7f; }

std::string percent_decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both hex digits must be present; otherwise the "%" is copied as it stands. "%2e" gives 2 *
    // 16 + 14 = 46, a dot.
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The international domain name in ASCII as browsers map it (UTS 46, non-transitional, without the
// hyphen and length checks); nothing when it holds what no domain may.
std::optional<std::string> domain_to_ascii(const std::string& domain) {
  struct Close {
    void operator()(UIDNA* idna) const { uidna_close(idna); }
  };
  UErrorCode status = U_ZERO_ERROR;
  const std::unique_ptr<UIDNA, Close> idna(
      uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status));
  if (U_FAILURE(status)) return std::nullopt;
  std::string out(domain.size() * 2 + 16, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  auto length = uidna_nameToASCII_UTF8(idna.get(), domain.data(), static_cast<std::int32_t>(domain.size()), out.data(),
                                       static_cast<std::int32_t>(out.size()), &info, &status);
  // The buffer size is an estimate. On overflow ICU returns the length it needs, so the second
  // call fits; status must be reset first, because ICU functions do nothing when handed a failure
  // code.
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    status = U_ZERO_ERROR;
    info = UIDNA_INFO_INITIALIZER;
    out.resize(static_cast<std::size_t>(length));
    length = uidna_nameToASCII_UTF8(idna.get(), domain.data(), static_cast<std::int32_t>(domain.size()), out.data(),
                                    static_cast<std::int32_t>(out.size()), &info, &status);
  }
  // Errors about empty labels, lengths and hyphens are tolerated; any other error bit refuses the
  // name.
  constexpr std::uint32_t kNotChecked = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                        UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                        UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  if (U_FAILURE(status) || (info.errors & ~kNotChecked) != 0 || length <= 0) return std::nullopt;
  out.resize(static_cast<std::size_t>(length));
  return out;
}

// Even empty text gives one part, so callers may use back() without a check. "a.b." gives "a" and
// "b".
std::vector<std::string_view> split_at_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  for (auto dot = text.find('.'); dot != std::string_view::npos; dot = text.find('.')) {
    parts.push_back(text.substr(0, dot));
    text.remove_prefix(dot + 1);
  }
  parts.push_back(text);
  // One empty part after a last dot does not count.
  if (parts.size() > 1 && parts.back().empty()) parts.pop_back();
  return parts;
}

// One part of an IPv4 address: hexadecimal after "0x", octal after a leading "0", else decimal.
// Values far above any part's range are held at a bound that every range check refuses.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    radix = 16;
    // A bare "0x" leaves no digits and reads as 0.
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    radix = 8;
    part.remove_prefix(1);
  }
  // 2^33 lies above the widest limit, 2^32 for an address of one part, and 2^33 * 16 + 15 still
  // fits in 64 bits, so the multiplication below cannot overflow.
  constexpr std::uint64_t kBound = std::uint64_t{1} << 33;
  std::uint64_t value = 0;
  for (const char c : part) {
    const int digit = hex_value(c);
    if (digit < 0 || digit >= radix) return std::nullopt;
    value = std::min(kBound, value * radix + static_cast<std::uint64_t>(digit));
  }
  return value;
}

bool ends_in_a_number(std::string_view domain) {
  const auto last = split_at_dots(domain).back();
  // All digits count even where ipv4_number refuses them: "09" is no octal number, yet it sends
  // the host to ipv4, which rejects it, instead of letting it pass as a domain.
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) return true;
  return ipv4_number(last).has_value();
}

std::optional<std::string> ipv4(std::string_view domain) {
  const auto parts = split_at_dots(domain);
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (const auto part : parts) {
    const auto number = ipv4_number(part);
    if (!number) return std::nullopt;
    numbers.push_back(*number);
  }
  if (std::any_of(numbers.begin(), numbers.end() - 1, [](std::uint64_t n) { return n > 255; })) return std::nullopt;
  // The last number fills the bytes that the others leave. "0x7f.1" has two numbers, so the last
  // must be below 2^24, and the address is 1 + (127 << 24), or 127.0.0.1.
  const std::uint64_t last_limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= last_limit) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 255) + "." +
         std::to_string((address >> 8) & 255) + "." + std::to_string(address & 255);
}

std::optional<std::string> web_host(std::string_view host) {
  // Decoding comes first, so that "zoom%2eus" has its dot when it is mapped. The character check
  // has to follow the mapping, because wide forms turn into plain ASCII only there.
  const auto domain = domain_to_ascii(percent_decoded(host));
  if (!domain) return std::nullopt;
  if (std::any_of(domain->begin(), domain->end(), [](char c) { return forbidden_in_domain(static_cast<unsigned char>(c)); })) {
    return std::nullopt;
  }
  return ends_in_a_number(*domain) ? ipv4(*domain) : domain;
}

}  // namespace

std::optional<std::string> host_of(std::string_view address) {
  const std::string text = cleaned(address);
  const auto scheme_end = std::find_if_not(text.begin(), text.end(), [](char c) {
    return is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.';
  });
  if (text.empty() || !is_alpha(text[0]) || scheme_end == text.end() || *scheme_end != ':') return std::nullopt;
  const std::string scheme = ascii_lower(std::string_view(text.begin(), scheme_end));
  // This view and those cut from it point into the local text, so results are returned as new
  // strings.
  std::string_view rest(scheme_end + 1, text.end());
  if (scheme == "file") return std::string();

  const bool web = std::find(kWebSchemes.begin(), kWebSchemes.end(), scheme) != kWebSchemes.end();
  if (web) {
    // Any run of slashes and backslashes, or none, leads to the authority.
    rest.remove_prefix(std::min(rest.find_first_not_of("/\\"), rest.size()));
  } else if (rest.starts_with("//")) {
    rest.remove_prefix(2);
  } else {
    return std::string();  // an address without an authority
  }
  // A backslash ends a web address's authority as a slash does; the credentials end at its last "@".
  std::string_view authority = rest.substr(0, rest.find_first_of(web ? "/\\?#" : "/?#"));
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
    if (authority.empty()) return std::nullopt;
  }
  // The port follows the first ":" outside brackets.
  std::size_t port_colon = std::string_view::npos;
  bool in_brackets = false;
  for (std::size_t i = 0; i < authority.size() && port_colon == std::string_view::npos; ++i) {
    if (authority[i] == '[') in_brackets = true;
    if (authority[i] == ']') in_brackets = false;
    if (authority[i] == ':' && !in_brackets) port_colon = i;
  }
  const std::string_view host = authority.substr(0, port_colon);
  if (port_colon != std::string_view::npos) {
    std::string_view port = authority.substr(port_colon + 1);
    if (host.empty() || !std::all_of(port.begin(), port.end(), is_digit)) return std::nullopt;
    // Without leading zeros the length bounds the value, and between two five-digit texts the text
    // order is the numeric order. "00443" becomes "443"; "99999" is refused.
    port.remove_prefix(std::min(port.find_first_not_of('0'), port.size()));
    if (port.size() > 5 || (port.size() == 5 && port > "65535")) return std::nullopt;
  }
  if (host.starts_with('[')) {
    // An IPv6 address: no domain is reached by one, so its text stands as written, unchecked.
    if (!host.ends_with(']')) return std::nullopt;
    return ascii_lower(host);
  }
  // A web address must have a host. Under another scheme an empty one passes the check below and
  // comes back as an empty string.
  if (web) return host.empty() ? std::nullopt : web_host(host);
  // This set leaves out "%", so escapes in the host of another scheme stay undecoded.
  if (std::any_of(host.begin(), host.end(), [](char c) { return forbidden_in_host(static_cast<unsigned char>(c)); })) {
    return std::nullopt;
  }
  return ascii_lower(host);
}

}  // namespace capture_core::calendar::web_host
