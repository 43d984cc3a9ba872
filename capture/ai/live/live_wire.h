#pragma once

// What both vendors' live wire formats share.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ai::live_wire {

// 16-bit samples as little-endian bytes in standard Base64 (RFC 4648 alphabet, "=" padding).
std::string pcm_base64(std::span<const std::int16_t> samples);

// A side's language code and what a vendor calls it.
struct LanguageCode {
  std::string_view side;
  std::string_view code;
};
// The vendor's code for exactly `language`, when the table has it.
std::optional<std::string> language_code(std::string_view language, std::span<const LanguageCode> table);

}  // namespace ai::live_wire
