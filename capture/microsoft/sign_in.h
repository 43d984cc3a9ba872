#pragma once

#include "capture/oauth/token.h"
#include "common/result.h"

#include <string>
#include <string_view>

// Microsoft Entra as the company's sign-in.
namespace microsoft {

// 36 bytes, "-" at 8, 13, 18 and 23, hexadecimal digits (either case) elsewhere.
bool is_guid(std::string_view text);

struct ConfigError {
  std::string text;
};
// The sign-in configuration of the directory, or "the directory id is not a GUID".
common::Result<oauth::token::LoginConfig, ConfigError> sign_in_config(std::string_view tenant);

// The first sentence of a Microsoft error description (maybe empty).
std::string first_sentence(std::string_view description);

}  // namespace microsoft
