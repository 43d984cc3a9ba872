#include "ai/live/google_live.h"

#include "common/text.h"

#include <algorithm>

namespace ai::google::live {
namespace {

bool contains_any(std::string_view text, std::initializer_list<std::string_view> parts) {
  return std::any_of(parts.begin(), parts.end(), [&](std::string_view part) { return text.find(part) != text.npos; });
}

bool status_character(char c) { return (c >= 'A' && c <= 'Z') || c == '_'; }

// The first run of A-Z and "_" of at least 4 characters holding a letter.
std::string status_name(std::string_view reason) {
  std::size_t at = 0;
  while (at < reason.size()) {
    while (at < reason.size() && !status_character(reason[at])) ++at;
    std::size_t end = at;
    while (end < reason.size() && status_character(reason[end])) ++end;
    std::string_view run = reason.substr(at, end - at);
    if (run.size() >= 4 && run.find_first_not_of('_') != run.npos) return std::string(run);
    at = end;
  }
  return "";
}

bool scope_text(std::string_view lower) {
  return contains_any(lower, {"access_token_scope_insufficient", "insufficient authentication scopes"});
}

}  // namespace

PolicyClass policy_class(std::string_view reason) {
  std::string lower = common::text::lower(reason);
  if (scope_text(lower)) return {PolicyClass::Kind::Scope, ""};
  if (contains_any(lower, {"not found", "not supported", "not served", "unsupported"})) {
    return {PolicyClass::Kind::NotServed, ""};
  }
  if (contains_any(lower, {"permission", "denied"})) return {PolicyClass::Kind::Denied, ""};
  return {PolicyClass::Kind::Other, status_name(reason)};
}

}  // namespace ai::google::live
