#pragma once

#include "common/result.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The JSON arguments of the web UI's commands: what each command expects, and the checked reading of
// a request body against that expectation. Pure logic: no shell, no threads.
namespace router::args {

enum class ArgType {
  Bool,           // true or false
  Text,           // a string
  OptionalText,   // a string, null, or the key left out
  TextList,       // an array of strings
  AnyJson,        // any value, passed on unchanged (the key must be present)
  OptionalJson,   // any value, null, or the key left out
  Provider,       // the calendar provider: "google"
  Origin,         // where a screenshot was asked for: "panel", "main" or "shortcut"
  SetupFiles,     // an array of {"name": string, "text": string}
  RequestObject,  // an object whose fields the handler reads itself
  RequestValues,  // the same, or an array of the object's values in the handler's order
  Channel,        // the identifier of an IPC channel the page created (an unsigned 32-bit integer)
};

struct ArgSpec {
  std::string_view name;
  ArgType type;
};

// The checked arguments of one call. Every argument of the command's spec is present: optional ones
// that were left out or null are null here.
class Args {
 public:
  Args() = default;
  explicit Args(nlohmann::json values) : values_(std::move(values)) {}

  bool flag(std::string_view name) const;
  std::string text(std::string_view name) const;
  std::optional<std::string> optional_text(std::string_view name) const;
  std::vector<std::string> texts(std::string_view name) const;
  std::uint32_t channel(std::string_view name) const;
  // Any argument as the JSON value it arrived as (null for an optional one left out).
  const nlohmann::json& value(std::string_view name) const;

 private:
  nlohmann::json values_ = nlohmann::json::object();
};

// The body as the page sent it.
struct Payload {
  std::string_view body;
  bool raw = false;  // an application/octet-stream body rather than JSON
};

// The parsed arguments, or the argument failure text: it begins "invalid args", names the argument
// and the command, and gives the reason. Arguments are read in the order the command lists them; the first
// failure wins. Keys the command does not use are ignored.
common::Result<Args> parse(std::string_view command, std::span<const ArgSpec> specs, const Payload& payload);

// Whether the JSON body names one key twice in one of its objects. The arguments let a repeated key
// through (the last one wins); the handlers of request objects that must refuse it ask this.
bool repeats_a_key(std::string_view body);

}  // namespace router::args
