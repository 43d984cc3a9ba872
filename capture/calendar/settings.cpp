/*
 * Reads and writes the two calendar settings under one key of the store file. Loading reads the
 * file itself and falls back to the defaults as a whole on any doubt, while saving goes through
 * the host's shared store and reports its failures.
 */
#include "capture/calendar/settings.h"

#include "capture/calendar/host.h"

#include "webshell/ext/store.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <set>
#include <sstream>

namespace calendar::settings {
namespace {

constexpr char kSettingsKey[] = "settings";

// True when the object under the top-level key "settings" names one of its keys twice (the parse
// itself keeps the last, as the store does).
bool settings_repeat_a_key(std::string_view text) {
  bool repeated = false;
  std::string top_key;
  std::set<std::string> seen;
  const nlohmann::json::parser_callback_t watch = [&](int depth, nlohmann::json::parse_event_t event,
                                                      nlohmann::json& parsed) {
    if (event != nlohmann::json::parse_event_t::key) return true;
    // Top-level keys arrive at depth 1 and the keys inside their objects at depth 2. In
    // {"settings":{"promptEnabled":true,"promptEnabled":false}} the second promptEnabled fails to
    // insert and sets the flag.
    if (depth == 1) top_key = parsed.get<std::string>();
    if (depth == 2 && top_key == kSettingsKey && !seen.insert(parsed.get<std::string>()).second) repeated = true;
    return true;
  };
  // Parsed only for the callback's sake; false means malformed text does not throw.
  [[maybe_unused]] const nlohmann::json whole = nlohmann::json::parse(text, watch, false);
  return repeated;
}

}  // namespace

CalendarSettings parse(std::string_view text) {
  const CalendarSettings defaults;
  const auto file = nlohmann::json::parse(text, nullptr, false);
  // Malformed text yields a discarded value, which is no object and so ends here too.
  if (!file.is_object()) return defaults;
  const auto value = file.find(kSettingsKey);
  if (value == file.end()) return defaults;
  if (!value->is_object() || settings_repeat_a_key(text)) return defaults;
  CalendarSettings out;
  for (const auto& [key, field] : {std::pair{"promptEnabled", &out.prompt_enabled},
                                   std::pair{"attachAttendees", &out.attach_attendees}}) {
    const auto found = value->find(key);
    if (found == value->end()) continue;
    // One wrong type discards both settings, even one already read; a missing key merely keeps its
    // own default.
    if (!found->is_boolean()) return defaults;
    *field = found->get<bool>();
  }
  return out;
}

CalendarSettings load(Host& host) {
  const auto folder = host.app_data();
  if (!folder) return {};
  std::ifstream in(*folder / kStoreFile, std::ios::binary);
  std::ostringstream text;
  // An empty file also ends here, because streaming no characters sets the fail bit.
  if (!in || !(text << in.rdbuf())) return {};
  return parse(text.str());
}

std::optional<std::string> save(Host& host, const CalendarSettings& settings) {
  auto store = host.settings_store();
  if (!store) return store.error();
  (*store)->set(kSettingsKey, {{"promptEnabled", settings.prompt_enabled}, {"attachAttendees", settings.attach_attendees}});
  // Setting the value is not enough: success is reported only once the store has saved.
  if (auto saved = (*store)->save(); !saved) return saved.error();
  return std::nullopt;
}

}  // namespace calendar::settings
