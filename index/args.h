#pragma once

// The command line of zemly-index: "--events <folder> --index <folder>/meetings.sqlite".

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "common/result.h"

namespace args {

struct Args {
  std::filesystem::path events;
  std::filesystem::path index;
};

inline constexpr std::string_view kUsage =
    "zemly-index: usage: zemly-index --events <folder> --index <folder>/meetings.sqlite";

// The arguments after the program name, or what to print when the command line is refused: the
// usage line, after a line saying what is wrong with a path that was given.
common::Result<Args> parse(std::span<const std::string_view> arguments);

}  // namespace args
