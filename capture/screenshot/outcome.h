#pragma once

#include "webshell/command.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

// What a screenshot request answers: the picture, or a word saying why there is none. Always a
// successful answer; the web UI tells the forms apart by their content.
namespace screenshot::outcome {

// Who asked: the side panel, the main window's button or the global hot-key.
enum class Origin { Panel, Main, Shortcut };
std::optional<Origin> origin_named(std::string_view name);

struct Png {
  std::string bytes;
};
struct Rgba {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string pixels;  // 4 bytes a pixel, row after row
};
enum class Word { Cancelled, Denied, Unavailable, NoImage, Timeout };

using Outcome = std::variant<Png, Rgba, Word>;

std::string_view word_text(Word word);  // "cancelled", "denied", "unavailable", "noImage", "timeout"

// PNG bytes as they are; an RGBA image as "RGBA", width and height (32-bit little-endian) and the
// pixels; a word as {"outcome": word}.
webshell::Response answer(const Outcome& outcome);

}  // namespace screenshot::outcome
