/*
 * Turns samples into Base64 text and looks up a vendor's language code.
 */
#include "capture/ai/live/live_wire.h"

#include <openssl/evp.h>

#include <vector>

namespace ai::live_wire {

std::string pcm_base64(std::span<const std::int16_t> samples) {
  std::vector<unsigned char> bytes;
  bytes.reserve(samples.size() * 2);
  for (std::int16_t sample : samples) {
    // As unsigned, -2 is 0xFFFE and goes out as FE FF on any host.
    auto value = static_cast<std::uint16_t>(sample);
    bytes.push_back(static_cast<unsigned char>(value & 0xff));
    bytes.push_back(static_cast<unsigned char>(value >> 8));
  }
  // 1600 samples are 3200 bytes, giving 4268 characters plus one for the NUL that EVP_EncodeBlock
  // writes but leaves out of its returned length.
  std::string text((bytes.size() + 2) / 3 * 4 + 1, '\0');
  int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes.data(), static_cast<int>(bytes.size()));
  text.resize(static_cast<std::size_t>(length));
  return text;
}

std::optional<std::string> language_code(std::string_view language, std::span<const LanguageCode> table) {
  for (const LanguageCode& entry : table) {
    if (entry.side == language) return std::string(entry.code);
  }
  return std::nullopt;
}

}  // namespace ai::live_wire
