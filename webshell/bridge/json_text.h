#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace webshell::bridge {

// The value as compact JSON text. Text that is not valid UTF-8 is written with U+FFFD in place of
// the broken bytes instead of failing: an answer or an event always goes out.
std::string json_text(const nlohmann::json& value);
std::string json_text(const nlohmann::ordered_json& value);

}  // namespace webshell::bridge
