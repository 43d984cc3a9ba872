#pragma once

#include "common/result.h"

#include <string>
#include <string_view>

// Base64 for URLs without padding (RFC 4648 section 5), as PKCE and ID tokens use it.
namespace oauth::base64url {

std::string encode(std::string_view bytes);
struct DecodeError {
  std::string text;
};
// The bytes, or why the text is not unpadded base64url ("=" and characters outside the alphabet
// are refused, and so is a length that leaves a lone character).
common::Result<std::string, DecodeError> decode(std::string_view text);

}  // namespace oauth::base64url
