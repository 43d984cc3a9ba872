#include "common/json_strict.h"

#include <cmath>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace common::json_strict {

namespace {

using Json = nlohmann::json;
using DomBuilder = nlohmann::detail::json_sax_dom_parser<Json>;

// Builds the value with nlohmann's own (iterative) DOM builder and refuses, as soon as it is seen,
// a level too deep or a repeated key. Returning false from an event stops the parse.
class StrictSax {
 public:
  StrictSax(Json& out, const Limits& limits) : dom_(out, false), limits_(limits) {}

  bool null() { return dom_.null(); }
  bool boolean(bool value) { return dom_.boolean(value); }
  bool number_integer(Json::number_integer_t value) { return dom_.number_integer(value); }
  bool number_unsigned(Json::number_unsigned_t value) { return dom_.number_unsigned(value); }
  bool number_float(Json::number_float_t value, const std::string& text) { return dom_.number_float(value, text); }
  bool string(std::string& value) { return dom_.string(value); }
  bool binary(Json::binary_t& value) { return dom_.binary(value); }

  bool start_object(std::size_t size) {
    if (!enter()) return false;
    keys_.emplace_back();
    return dom_.start_object(size);
  }
  bool key(std::string& name) {
    if (!limits_.allow_duplicate_keys && !keys_.back().insert(name).second) {
      error_ = Error::duplicate_key;
      return false;
    }
    return dom_.key(name);
  }
  bool end_object() {
    keys_.pop_back();
    --depth_;
    return dom_.end_object();
  }
  bool start_array(std::size_t size) {
    if (!enter()) return false;
    keys_.emplace_back();
    return dom_.start_array(size);
  }
  bool end_array() {
    keys_.pop_back();
    --depth_;
    return dom_.end_array();
  }

  template <class Exception>
  bool parse_error(std::size_t position, const std::string& token, const Exception& ex) {
    return dom_.parse_error(position, token, ex);
  }

  Error error() const { return error_; }

 private:
  bool enter() {
    if (++depth_ > limits_.max_depth) {
      error_ = Error::too_deep;
      return false;
    }
    return true;
  }

  DomBuilder dom_;
  const Limits& limits_;
  std::size_t depth_ = 0;
  // The keys seen so far in each open object (arrays hold an unused empty set, to keep the stack
  // in step with the nesting).
  std::vector<std::set<std::string>> keys_;
  Error error_ = Error::syntax;
};

// Whether the token is one number as JSON writes it: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
bool is_json_number(std::string_view token) {
  std::size_t i = 0;
  auto digits = [&] {
    std::size_t start = i;
    while (i < token.size() && token[i] >= '0' && token[i] <= '9') ++i;
    return i > start;
  };
  if (i < token.size() && token[i] == '-') ++i;
  if (i < token.size() && token[i] == '0') {
    ++i;
  } else if (!digits()) {
    return false;
  }
  if (i < token.size() && token[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < token.size() && (token[i] == 'e' || token[i] == 'E')) {
    ++i;
    if (i < token.size() && (token[i] == '+' || token[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == token.size();
}

// The text with every number outside strings that is too large for a double (1e400) written as
// the largest double of its sign, which the parser accepts; nothing when there is none. A token
// that is not a JSON number (1e400-5, 011e+308) stays as written, for the parser to refuse.
std::optional<std::string> with_finite_numbers(std::string_view text) {
  std::optional<std::string> out;
  std::size_t copied = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
      continue;
    }
    if (c != '-' && (c < '0' || c > '9')) continue;
    std::size_t end = text.find_first_not_of("+-.0123456789eE", i);
    if (end == std::string_view::npos) end = text.size();
    std::string token(text.substr(i, end - i));
    double value = is_json_number(token) ? std::strtod(token.c_str(), nullptr) : 0.0;
    if (std::isinf(value)) {
      if (!out) out.emplace();
      out->append(text.substr(copied, i - copied));
      out->append(value < 0 ? "-1.7976931348623157e308" : "1.7976931348623157e308");
      copied = end;
    }
    i = end - 1;
  }
  if (out) out->append(text.substr(copied));
  return out;
}

}  // namespace

std::variant<Json, Error> parse(std::string_view text, const Limits& limits) {
  // The parser would skip a byte-order mark and stop at a NUL byte as if the text ended there;
  // neither belongs in JSON text.
  if (text.starts_with("\xEF\xBB\xBF") || text.find('\0') != std::string_view::npos) return Error::syntax;
  std::optional<std::string> finite = with_finite_numbers(text);
  if (finite) text = *finite;
  Json value;
  StrictSax sax(value, limits);
  bool ok = Json::sax_parse(text.begin(), text.end(), &sax, nlohmann::detail::input_format_t::json,
                            /*strict=*/true);
  if (!ok || value.is_discarded()) return sax.error();
  return value;
}

}  // namespace common::json_strict
