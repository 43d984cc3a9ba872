/*
 * Finds a name for this computer and tidies it for the account's website. The machine-info file is
 * tried before the host name, and device_name then cleans the result and supplies a fixed name
 * when nothing usable remains.
 */
#include "capture/zemly_connect/device.h"

#include "common/text.h"

#include <unistd.h>

#include <array>
#include <fstream>

namespace zemly_connect::device {
namespace {

// Counts code points, not bytes, so the UTF-8 result can be longer than 200 bytes.
constexpr std::size_t kMaxCharacters = 200;

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// A value of the file's shell-like assignments: quotes removed, backslash escapes read in double quotes.
std::string unquoted(std::string_view value) {
  if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') {
    return std::string(value.substr(1, value.size() - 2));
  }
  // A value without a matching pair of quotes is kept as written.
  if (value.size() < 2 || value.front() != '"' || value.back() != '"') return std::string(value);
  std::string out;
  value = value.substr(1, value.size() - 2);
  for (std::size_t at = 0; at < value.size(); ++at) {
    // Skips the backslash and keeps the character after it, so A\"B becomes A"B. A backslash at
    // the very end has nothing to escape and stays.
    if (value[at] == '\\' && at + 1 < value.size()) ++at;
    out += value[at];
  }
  return out;
}

std::string pretty_hostname(const std::filesystem::path& machine_info) {
  std::ifstream in(machine_info);
  std::string line;
  constexpr std::string_view kKey = "PRETTY_HOSTNAME=";
  while (std::getline(in, line)) {
    // The first matching line decides, even when its value is empty.
    if (line.starts_with(kKey)) return unquoted(common::text::trim(std::string_view(line).substr(kKey.size())));
  }
  return "";
}

std::string host_name() {
  std::array<char, 256> name{};
  // One byte is held back so that the zeroed array still ends the string when the name fills the
  // rest.
  if (::gethostname(name.data(), name.size() - 1) != 0) return "";
  return name.data();
}

}  // namespace

std::string computer_name(const std::filesystem::path& machine_info) {
  auto name = pretty_hostname(machine_info);
  if (common::text::trim(name).empty() || !common::text::is_utf8(name)) name = host_name();
  return common::text::is_utf8(name) ? name : "";
}

std::string device_name(std::string_view raw) {
  std::string out;
  std::size_t characters = 0;
  bool space = false;
  for (std::size_t at = 0; at < raw.size() && characters < kMaxCharacters;) {
    const auto [code_point, length] = common::text::decode(raw.substr(at));
    at += length;
    if (is_control(code_point) || common::text::is_white_space(code_point)) {
      // White space is only remembered here and written before the next visible character, so "
      // Ann \t PC " becomes "Ann PC".
      space = !out.empty();
      continue;
    }
    if (space) {
      out += ' ';
      ++characters;
      space = false;
      // The space itself can be the 200th character; the trim below then removes it.
      if (characters == kMaxCharacters) break;
    }
    common::text::append_utf8(out, code_point);
    ++characters;
  }
  const auto trimmed = common::text::trim(out);
  return trimmed.empty() ? "A computer with Zemly" : std::string(trimmed);
}

}  // namespace zemly_connect::device
