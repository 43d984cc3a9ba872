#pragma once

#include <string>

namespace ai::google {

// The company's Google Cloud project for AI. The location is always "eu" and is not kept.
struct Config {
  std::string project;  // trimmed
};

}  // namespace ai::google
