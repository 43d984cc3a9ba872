#pragma once

#include "common/result.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Semantic versions (MAJOR.MINOR.PATCH, optional "-prerelease" and "+build") and their precedence.
namespace webshell::ext::semver {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> prerelease;  // dot-separated identifiers; build metadata is dropped
};

common::Result<Version> parse(std::string_view text);

// Negative, zero or positive as a has lower, equal or higher precedence than b.
int compare(const Version& a, const Version& b);

}  // namespace webshell::ext::semver
