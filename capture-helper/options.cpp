/*
 * Takes the parent's options from parsed JSON, one known key at a time.
 */
#include "capture-helper/options.h"

#include <nlohmann/json.hpp>

namespace capture_helper::options {

Options parse(std::string_view line) {
  // Malformed or empty text gives a discarded value, which is no object.
  const auto json = nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
  if (!json.is_object()) return {};

  Options options;
  // A null counts as absent.
  if (const auto it = json.find("includeMic"); it != json.end() && !it->is_null()) {
    if (!it->is_boolean()) return {};
    options.include_mic = it->get<bool>();
  }
  if (const auto it = json.find("micDeviceUID"); it != json.end() && !it->is_null()) {
    // Drops what was already read: with includeMic false and micDeviceUID 5, include_mic is true
    // again.
    if (!it->is_string()) return {};
    options.mic_device_uid = it->get<std::string>();
  }
  if (const auto it = json.find("sides"); it != json.end() && !it->is_null()) {
    if (!it->is_boolean()) return {};
    options.sides = it->get<bool>();
  }
  return options;
}

}  // namespace capture_helper::options
