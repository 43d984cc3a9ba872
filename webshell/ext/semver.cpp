/*
 * Parses version text and orders versions by precedence. parse works from the end of the text
 * inwards: build metadata is checked and cut off, then the prerelease is split into identifiers,
 * and what remains must be exactly three numbers. compare builds on what parse has enforced, above
 * all that numeric identifiers carry no leading zero.
 */
#include "webshell/ext/semver.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace webshell::ext::semver {
namespace {

// Empty text is not numeric, so the empty middle part of "1..2" is refused.
bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

// A numeric part: digits without a leading zero.
bool read_number(std::string_view text, std::uint64_t& out) {
  if (!all_digits(text) || (text.size() > 1 && text[0] == '0')) return false;
  // A value beyond 64 bits, such as 18446744073709551616, fails here instead of wrapping.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  return error == std::errc() && end == text.data() + text.size();
}

// Keeps empty parts: "1..2" gives "1", "" and "2". The views point into the caller's text.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  while (true) {
    const auto at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

bool alphanumeric_or_dash(std::string_view id) {
  return !id.empty() && std::all_of(id.begin(), id.end(), [](unsigned char c) { return std::isalnum(c) || c == '-'; });
}

// Prerelease identifiers: numeric ones without a leading zero.
bool valid_identifier(std::string_view id) {
  // "0" passes and "01" does not; "01a" is not all digits and goes to the next check.
  if (all_digits(id)) return id.size() == 1 || id[0] != '0';
  return alphanumeric_or_dash(id);
}

int compare_identifiers(const std::string& a, const std::string& b) {
  const bool a_numeric = all_digits(a);
  const bool b_numeric = all_digits(b);
  if (a_numeric && b_numeric) {
    // Without leading zeros the longer number is the larger, so "9" ranks below "10" at whatever
    // length, with no conversion that could overflow.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b);
  }
  if (a_numeric != b_numeric) return a_numeric ? -1 : 1;
  return a.compare(b);
}

}  // namespace

common::Result<Version> parse(std::string_view text) {
  const auto invalid = common::err("invalid version: " + std::string(text));
  // Cut first, because build metadata may hold dashes: "1.0.0+a-b" has no prerelease.
  if (const auto plus = text.find('+'); plus != std::string_view::npos) {
    for (const auto id : split(text.substr(plus + 1), '.')) {
      if (!alphanumeric_or_dash(id)) return invalid;
    }
    text = text.substr(0, plus);
  }
  Version version;
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    for (const auto id : split(text.substr(dash + 1), '.')) {
      if (!valid_identifier(id)) return invalid;
      version.prerelease.emplace_back(id);
    }
    text = text.substr(0, dash);
  }
  const auto numbers = split(text, '.');
  if (numbers.size() != 3 || !read_number(numbers[0], version.major) || !read_number(numbers[1], version.minor) ||
      !read_number(numbers[2], version.patch)) {
    return invalid;
  }
  return version;
}

int compare(const Version& a, const Version& b) {
  for (const auto& [x, y] : {std::pair{a.major, b.major}, std::pair{a.minor, b.minor}, std::pair{a.patch, b.patch}}) {
    if (x != y) return x < y ? -1 : 1;
  }
  // A version without a prerelease ranks above any prerelease of the same numbers.
  if (a.prerelease.empty() != b.prerelease.empty()) return a.prerelease.empty() ? 1 : -1;
  // When the shared identifiers are equal the shorter list ranks lower: "alpha" comes before
  // "alpha.1".
  const auto common = std::min(a.prerelease.size(), b.prerelease.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (const int order = compare_identifiers(a.prerelease[i], b.prerelease[i]); order != 0) return order;
  }
  if (a.prerelease.size() == b.prerelease.size()) return 0;
  return a.prerelease.size() < b.prerelease.size() ? -1 : 1;
}

}  // namespace webshell::ext::semver
