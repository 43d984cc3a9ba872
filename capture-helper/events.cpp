#include "capture-helper/events.h"

namespace capture_helper::events {

Json started() { return {{"event", "started"}}; }

Json error(std::string_view reason) { return {{"event", "error"}, {"reason", reason}}; }

Json levels(float peak) { return {{"event", "levels"}, {"peak", peak}}; }

Json device_changed(const backend::OutputChange& change, double assumed_rate) {
  return {{"event", "device_changed"},
          {"outputUID", change.output ? change.output->uid : "?"},
          {"outputRate", change.output ? change.output->rate : 0.0},
          {"tapRate", change.tap_rate},
          {"assumedRate", assumed_rate}};
}

Json rate_changed(double tap_rate, double assumed_rate) {
  return {{"event", "rate_changed"}, {"tapRate", tap_rate}, {"assumedRate", assumed_rate}};
}

Json stopped() { return {{"event", "stopped"}}; }

std::optional<std::string> to_line(const Json& event) {
  try {
    return event.dump() + "\n";
  } catch (const Json::type_error&) {
    return std::nullopt;
  }
}

EventWriter::EventWriter(Sink sink) : sink_(std::move(sink)) {}

void EventWriter::emit(const Json& event) {
  const auto line = to_line(event);
  if (!line) return;
  const std::lock_guard guard(lock_);
  sink_(*line);
}

}  // namespace capture_helper::events
