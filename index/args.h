#pragma once

// The command line of zemly-index: "--events <folder> --index <folder>/meetings.sqlite".

#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

namespace args {

struct Args {
  std::filesystem::path events;
  std::filesystem::path index;
};

inline constexpr std::string_view kUsage =
    "zemly-index: usage: zemly-index --events <folder> --index <folder>/meetings.sqlite";

// The arguments after the program name; nothing when the command line is refused.
std::optional<Args> parse(std::span<const std::string_view> arguments);

}  // namespace args
