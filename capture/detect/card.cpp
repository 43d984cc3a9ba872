/*
 * Writes a card as JSON for its page and reads the page's answers back. Reading is all or nothing:
 * one field of the wrong type gives none, so callers never act on half an event.
 */
#include "capture/detect/card.h"

#include "common/json_strict.h"

namespace detect {

nlohmann::ordered_json to_json(const CardPayload& payload) {
  // Stays null without a calendar event, so the "event" field is present either way.
  nlohmann::ordered_json event = nullptr;
  if (payload.event) {
    event = {{"id", payload.event->id},
             {"title", payload.event->title},
             {"conference", payload.event->conference ? nlohmann::ordered_json(*payload.event->conference) : nullptr}};
  }
  return {{"kind", capture_core::meeting_detect::kind_word(payload.kind)},
          {"key", payload.key},
          {"name", payload.name},
          {"source", payload.source},
          {"event", std::move(event)}};
}

std::optional<CardEvent> parse_card_event(std::string_view json) {
  const auto parsed = common::json_strict::parse(json);
  const auto* value = std::get_if<nlohmann::json>(&parsed);
  if (!value || !value->is_object()) return std::nullopt;
  const auto key = value->find("key");
  if (key == value->end() || !key->is_string()) return std::nullopt;
  CardEvent event{key->get<std::string>(), "", std::nullopt};
  if (const auto name = value->find("name"); name != value->end()) {
    if (!name->is_string()) return std::nullopt;
    event.name = name->get<std::string>();
  }
  // A null id counts as missing, whereas a null "name" above rejects the whole text.
  if (const auto id = value->find("eventId"); id != value->end() && !id->is_null()) {
    if (!id->is_string()) return std::nullopt;
    event.event_id = id->get<std::string>();
  }
  return event;
}

}  // namespace detect
