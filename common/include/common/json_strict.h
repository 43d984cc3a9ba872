#pragma once

// Strict reading of JSON text from outside the program: one value, nothing but JSON white space
// after it, valid UTF-8, a bounded nesting depth and (unless allowed) no repeated key in an
// object. The parse is iterative, so a hostile text cannot overflow the stack. A number too large
// for a double reads as the largest double of its sign.

#include <cstddef>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

namespace common::json_strict {

struct Limits {
  // Arrays and objects may nest this many levels; one level more is refused.
  std::size_t max_depth = 127;
  // When false, an object that names one key twice is refused; when true, the last one wins.
  bool allow_duplicate_keys = false;
};

enum class Error {
  syntax,         // not one JSON value (bad token, bad UTF-8, trailing text, empty text)
  too_deep,       // nested deeper than max_depth
  duplicate_key,  // an object names one key twice
};

// The value, or why the text was refused.
std::variant<nlohmann::json, Error> parse(std::string_view text, const Limits& limits = {});

}  // namespace common::json_strict
