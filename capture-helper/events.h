#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "capture-helper/backend.h"

// The status lines on standard error: one compact JSON object per line.
namespace capture_helper::events {

using Json = nlohmann::json;

Json started();
Json error(std::string_view reason);
Json levels(float peak);
Json device_changed(const backend::OutputChange& change, double assumed_rate);
Json rate_changed(double tap_rate, double assumed_rate);
Json stopped();

// The event as one line ending in "\n"; none when it cannot be serialised (text that is not UTF-8).
std::optional<std::string> to_line(const Json& event);

// Writes whole event lines; lines from different threads never interleave.
class EventWriter {
 public:
  using Sink = std::function<void(std::string_view line)>;

  explicit EventWriter(Sink sink);

  // Writes the event, or nothing when it cannot be serialised.
  void emit(const Json& event);

 private:
  std::mutex lock_;
  Sink sink_;
};

}  // namespace capture_helper::events
