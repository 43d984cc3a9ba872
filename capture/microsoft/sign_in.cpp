/*
 * Builds the sign-in configuration for one directory and shortens error descriptions to one
 * sentence. sign_in_config puts the directory id into the URL path unescaped, so is_guid has to
 * accept it first.
 */
#include "capture/microsoft/sign_in.h"

#include "capture/ai_setup/azure.h"
#include "capture/oauth/endpoint.h"

#include "common/text.h"

namespace microsoft {
namespace {

constexpr char kAuthority[] = "https://login.microsoftonline.com";

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// With the mark absent, find gives npos and substr keeps the whole text, so cuts can be chained
// freely.
std::string_view before(std::string_view text, std::string_view mark) { return text.substr(0, text.find(mark)); }

}  // namespace

bool is_guid(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? text[i] != '-' : !is_hex(text[i])) return false;
  }
  return true;
}

common::Result<oauth::token::LoginConfig, ConfigError> sign_in_config(std::string_view tenant) {
  if (!is_guid(tenant)) return common::err(ConfigError{"the directory id is not a GUID"});
  const std::string base = oauth::endpoint::origin(kAuthority) + "/" + std::string(tenant) + "/oauth2/v2.0/";
  const std::string scope = std::string("openid profile email offline_access ") + ai::azure::kDefaultScope;
  return oauth::token::LoginConfig{base + "authorize", base + "token", scope, {{"prompt", "select_account"}}, scope};
}

std::string first_sentence(std::string_view description) {
  // Each cut works on what the one before left: "Code expired. Trace ID: 7" loses " Trace ID: 7",
  // then its final full stop, and gives "Code expired".
  auto text = before(description, "\r");
  text = before(text, "\n");
  text = before(text, " Trace ID:");
  text = before(text, ". ");
  text = common::text::trim(text);
  while (!text.empty() && text.back() == '.') text.remove_suffix(1);
  return std::string(text);
}

}  // namespace microsoft
