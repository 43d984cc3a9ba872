/*
 * Builds status events as JSON objects and hands them to a sink as whole lines. The builders keep
 * no state; EventWriter::emit passes their result through to_line and on to emit_line, the one
 * place that calls the sink. The frequent levels line skips the JSON object: it is formatted in
 * the caller's buffer and given straight to emit_line.
 */
#include "capture-helper/events.h"

#include <algorithm>
#include <cmath>

namespace capture_helper::events {

Json started() { return {{"event", "started"}}; }

Json error(std::string_view reason) { return {{"event", "error"}, {"reason", reason}}; }

Json device_changed(const backend::OutputChange& change, double assumed_rate) {
  // Without a default output every key is still present, with "?" as the UID and 0 as the output
  // rate.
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

Json mic_muted(bool muted) { return {{"event", "mic_muted"}, {"muted", muted}}; }

Json mic(const std::optional<backend::MicSource>& source) {
  if (!source) return {{"event", "mic"}, {"name", nullptr}};
  return {{"event", "mic"}, {"name", source->name}, {"description", source->description}, {"chosen", source->chosen}};
}

Json server_lost() { return {{"event", "server-lost"}}; }

Json server_back() { return {{"event", "server-back"}}; }

Json gap(timeline::Side side, std::size_t samples) {
  // Rounded to whole milliseconds: 0.12345 s is reported as 0.123, and a gap under half a
  // millisecond as 0.
  const double seconds = std::round(static_cast<double>(samples) / timeline::kRate * 1000.0) / 1000.0;
  return {{"event", "gap"}, {"side", side == timeline::Side::You ? "you" : "them"}, {"seconds", seconds}};
}

std::optional<std::string> to_line(const Json& event) {
  try {
    return event.dump() + "\n";
  } catch (const Json::type_error&) {
    return std::nullopt;
  }
}

// The returned view points into `buffer`, which must outlive its use. Head and tail take 27 of the
// 64 characters, leaving 37 for the number; 0.1f widens to 0.10000000149011612, which takes 19.
std::string_view levels_line(float peak, LevelsLine& buffer) {
  constexpr std::string_view kHead = R"({"event":"levels","peak":)";
  constexpr std::string_view kNull = "null";
  constexpr std::string_view kTail = "}\n";
  char* out = std::copy(kHead.begin(), kHead.end(), buffer.data());
  // The JSON writer's own number formatting (it writes a float as the double it widens to, and what
  // is not finite as null), so that the line stays exactly the one the object would give.
  const double value = peak;
  out = std::isfinite(value) ? nlohmann::detail::to_chars(out, buffer.data() + buffer.size(), value)
                             : std::copy(kNull.begin(), kNull.end(), out);
  out = std::copy(kTail.begin(), kTail.end(), out);
  return {buffer.data(), out};
}

EventWriter::EventWriter(Sink sink) : sink_(std::move(sink)) {}

void EventWriter::emit(const Json& event) {
  // Serialising happens before the lock is taken, so a slow dump does not hold up other threads'
  // lines.
  if (const auto line = to_line(event)) emit_line(*line);
}

void EventWriter::emit_line(std::string_view line) {
  // Held during the sink call, so a sink that emits through this same writer would deadlock.
  const std::lock_guard guard(lock_);
  sink_(line);
}

}  // namespace capture_helper::events
