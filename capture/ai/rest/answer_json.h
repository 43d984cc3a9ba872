#pragma once

#include <nlohmann/json.hpp>

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

// Reading the vendors' JSON answers, and writing the request bodies.
namespace ai::rest {

// The answer as JSON, or nothing when it is not (the strict reader: bounded depth, valid UTF-8).
std::optional<nlohmann::json> read_answer(const std::string& body);

// The value at the path of object keys, or nullptr where a step is missing or not an object.
const nlohmann::json* member(const nlohmann::json* value, std::initializer_list<std::string_view> path);
template <class... Keys>
const nlohmann::json* member(const nlohmann::json* value, Keys... keys) {
  return member(value, {std::string_view(keys)...});
}

// The first element of the array under the key, or nullptr when it is missing, empty or no array.
const nlohmann::json* first(const nlohmann::json& value, std::string_view key);

// The text of `error.<field>` in a refusal's body, or empty when the body is not JSON or has none.
std::string error_text(const std::string& body, std::string_view field);

// The body as sent: compact, keys in ascending byte order, UTF-8.
std::string compact(const nlohmann::json& body);

}  // namespace ai::rest
