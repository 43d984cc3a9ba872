/*
 * Translates between the names and bytes used on the web side and the screenshot types: origin
 * names on the way in, the picture or the word on the way out.
 */
#include "capture/screenshot/outcome.h"

namespace screenshot::outcome {
namespace {

// Lowest byte first on any host: 258 (0x102) becomes 02 01 00 00.
void append_u32_le(std::string& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(char((value >> shift) & 0xFF));
}

}  // namespace

// Matches exactly, case included; another name gives nullopt.
std::optional<Origin> origin_named(std::string_view name) {
  if (name == "panel") return Origin::Panel;
  if (name == "main") return Origin::Main;
  if (name == "shortcut") return Origin::Shortcut;
  return std::nullopt;
}

std::string_view word_text(Word word) {
  switch (word) {
    case Word::Cancelled:
      return "cancelled";
    case Word::Denied:
      return "denied";
    case Word::Unavailable:
      return "unavailable";
    case Word::NoImage:
      return "noImage";
    case Word::Timeout:
      return "timeout";
  }
  // Reached only by a value outside the enumerators.
  return "unavailable";
}

webshell::Response answer(const Outcome& outcome) {
  if (const auto* png = std::get_if<Png>(&outcome)) return webshell::Bytes{png->bytes, "image/png"};
  if (const auto* rgba = std::get_if<Rgba>(&outcome)) {
    // Header of 12 bytes, then the pixels: a 1 by 2 image gives 12 + 8 = 20 bytes.
    std::string bytes = "RGBA";
    append_u32_le(bytes, rgba->width);
    append_u32_le(bytes, rgba->height);
    bytes += rgba->pixels;
    return webshell::Bytes{std::move(bytes), "application/octet-stream"};
  }
  return nlohmann::json{{"outcome", word_text(std::get<Word>(outcome))}};
}

}  // namespace screenshot::outcome
