/*
 * Reads JSON bodies and looks inside them, reporting absence through empty results: callers parse
 * once, then follow pointers into the parsed value.
 */
#include "capture/ai/rest/answer_json.h"

#include "common/json_strict.h"

namespace ai::rest {

using nlohmann::json;

std::optional<json> read_answer(const std::string& body) {
  auto parsed = common::json_strict::parse(body, {.allow_duplicate_keys = true});
  if (auto* value = std::get_if<json>(&parsed)) return std::move(*value);
  return std::nullopt;
}

// An absent key, a null pointer or a non-object on the way gives nullptr. The result points into
// `value`, so it must not outlive it.
const json* member(const json* value, std::initializer_list<std::string_view> path) {
  for (const std::string_view key : path) {
    if (!value || !value->is_object()) return nullptr;
    const auto found = value->find(key);
    value = found == value->end() ? nullptr : &*found;
  }
  return value;
}

const json* first(const json& value, std::string_view key) {
  const json* array = member(&value, {key});
  if (!array || !array->is_array() || array->empty()) return nullptr;
  return &array->front();
}

std::string error_text(const std::string& body, std::string_view field) {
  const auto answer = read_answer(body);
  if (!answer) return {};
  const json* text = member(&*answer, "error", field);
  return text && text->is_string() ? text->get<std::string>() : std::string();
}

// Bytes that are not valid UTF-8 are replaced; the default handler would throw on them.
std::string compact(const json& body) { return body.dump(-1, ' ', false, json::error_handler_t::replace); }

}  // namespace ai::rest
