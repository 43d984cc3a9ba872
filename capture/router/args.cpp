/*
 * Turns a request body into arguments whose types a handler need not check again. The parser walks
 * the command's specs in order, tests each value against its type and moves it into a new object
 * under the spec's name. The getters of Args then convert without checks of their own, so they
 * rely on being asked for a name and type the spec declared. Looking for repeated keys is a
 * separate pass over the same body, because the parser lets them through.
 */
#include "capture/router/args.h"

#include "common/json_strict.h"

#include <cstdint>

namespace router::args {
namespace {

using nlohmann::json;

common::Err<std::string> failure(std::string_view command, std::string_view name, std::string_view reason) {
  return common::err("invalid args `" + std::string(name) + "` for command `" + std::string(command) + "`: " + std::string(reason));
}

// A text argument sent as 5 gives "invalid type: expected a string, found number".
std::string mismatch(std::string_view expected, const json& value) {
  return "invalid type: expected " + std::string(expected) + ", found " + value.type_name();
}

std::string unknown_word(const json& value, std::string_view expected) {
  return "unknown variant " + value.dump() + ", expected " + std::string(expected);
}

// Extra keys in the object are allowed; only the two strings are required.
bool is_setup_file(const json& value) {
  if (!value.is_object()) return false;
  const auto name = value.find("name");
  const auto text = value.find("text");
  return name != value.end() && name->is_string() && text != value.end() && text->is_string();
}

// Why this value does not fit the type, or nothing when it fits. Null for an optional type has been
// handled before this is asked.
std::optional<std::string> check(ArgType type, const json& value) {
  switch (type) {
    case ArgType::Bool:
      if (!value.is_boolean()) return mismatch("a boolean", value);
      return std::nullopt;
    case ArgType::Text:
    case ArgType::OptionalText:
      if (!value.is_string()) return mismatch("a string", value);
      return std::nullopt;
    case ArgType::TextList:
      if (!value.is_array()) return mismatch("an array of strings", value);
      for (const json& item : value) {
        if (!item.is_string()) return mismatch("a string in the array", item);
      }
      return std::nullopt;
    case ArgType::AnyJson:
    case ArgType::OptionalJson:
      return std::nullopt;
    case ArgType::Provider:
      if (!value.is_string()) return mismatch("a string", value);
      if (value != "google") return unknown_word(value, "`google`");
      return std::nullopt;
    case ArgType::Origin:
      if (!value.is_string()) return mismatch("a string", value);
      if (value != "panel" && value != "main" && value != "shortcut") {
        return unknown_word(value, "one of `panel`, `main`, `shortcut`");
      }
      return std::nullopt;
    case ArgType::SetupFiles:
      if (!value.is_array()) return mismatch("an array of setup files", value);
      for (const json& item : value) {
        if (!is_setup_file(item)) return "invalid type: expected a setup file {\"name\": string, \"text\": string}";
      }
      return std::nullopt;
    case ArgType::RequestObject:
      if (!value.is_object()) return mismatch("an object", value);
      return std::nullopt;
    case ArgType::RequestValues:
      if (!value.is_object() && !value.is_array()) return mismatch("an object or an array", value);
      return std::nullopt;
    case ArgType::Channel:
      // The value is compared as 64 bits because a direct read into 32 bits would wrap: 4294967296
      // would become 0 and pass. 4294967295 is the largest accepted, and negative or fractional
      // numbers fail the unsigned test.
      if (!value.is_number_unsigned() || value.get<std::uint64_t>() > UINT32_MAX) {
        return mismatch("an IPC channel identifier", value);
      }
      return std::nullopt;
  }
  return "unknown argument type";
}

// Only these two types accept a missing key or turn null into "not given". AnyJson accepts null as
// a value but still needs the key.
bool optional(ArgType type) { return type == ArgType::OptionalText || type == ArgType::OptionalJson; }

// Lives for the whole program, so Args::value can return a reference to it.
const json& null_value() {
  static const json null;
  return null;
}

}  // namespace

// Asking for a name the spec lacks yields null, and converting null to bool throws a json
// type_error. The same holds for the text, list and channel getters.
bool Args::flag(std::string_view name) const { return value(name).get<bool>(); }

std::string Args::text(std::string_view name) const { return value(name).get<std::string>(); }

std::optional<std::string> Args::optional_text(std::string_view name) const {
  const json& v = value(name);
  if (v.is_null()) return std::nullopt;
  return v.get<std::string>();
}

std::vector<std::string> Args::texts(std::string_view name) const { return value(name).get<std::vector<std::string>>(); }

std::uint32_t Args::channel(std::string_view name) const { return value(name).get<std::uint32_t>(); }

// The reference points into this object, so it must not outlive the Args.
const json& Args::value(std::string_view name) const {
  const auto found = values_.find(name);
  return found == values_.end() ? null_value() : *found;
}

common::Result<Args> parse(std::string_view command, std::span<const ArgSpec> specs, const Payload& payload) {
  // A command without arguments never looks at the body, so even a raw or malformed one is
  // accepted.
  if (specs.empty()) return Args{};
  // Failures that concern the whole body have no argument of their own, so they are reported under
  // the first one.
  const ArgSpec& first = specs.front();
  if (payload.raw) {
    return failure(command, first.name,
                   "the call used a bytes payload where a value for the key `" + std::string(first.name) + "` was expected");
  }

  // A depth limit before anything copies the value: copies recurse, and a page's deeply nested
  // array would overflow the stack of the thread that handles it.
  auto parsed = payload.body.empty() ? std::variant<json, common::json_strict::Error>(json::object())
                                     : common::json_strict::parse(payload.body, {.allow_duplicate_keys = true});
  if (const auto* error = std::get_if<common::json_strict::Error>(&parsed)) {
    return failure(command, first.name,
                   *error == common::json_strict::Error::too_deep ? "the arguments are nested too deeply"
                                                                  : "the arguments are not valid JSON");
  }
  json& body = std::get<json>(parsed);
  if (!body.is_object()) return failure(command, first.name, mismatch("an object of arguments", body));

  json values = json::object();
  for (const ArgSpec& spec : specs) {
    const auto found = body.find(spec.name);
    const bool absent = found == body.end();
    if (optional(spec.type) && (absent || found->is_null())) {
      values[std::string(spec.name)] = nullptr;
      continue;
    }
    if (absent) {
      return failure(command, spec.name,
                     "command " + std::string(command) + " missing required key " + std::string(spec.name));
    }
    if (auto reason = check(spec.type, *found)) return failure(command, spec.name, *reason);
    // The move leaves null behind in the body, so a spec list must not name a required argument
    // twice: the second reading would find null.
    values[std::string(spec.name)] = std::move(*found);
  }
  return Args(std::move(values));
}

// Parses with duplicates refused and answers true only for that error; a body that fails for
// another reason gives false. {"a":1,"a":2} gives true.
bool repeats_a_key(std::string_view body) {
  auto parsed = common::json_strict::parse(body);
  const auto* error = std::get_if<common::json_strict::Error>(&parsed);
  return error != nullptr && *error == common::json_strict::Error::duplicate_key;
}

}  // namespace router::args
