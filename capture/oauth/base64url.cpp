/*
 * Converts between bytes and unpadded base64url text. encode takes three bytes at a time into four
 * symbols; decode collects six bits per symbol and puts out a byte whenever eight are there.
 * value_of must stay the exact inverse of kAlphabet, or the two no longer match.
 */
#include "capture/oauth/base64url.h"

#include <cstdint>

namespace oauth::base64url {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

int value_of(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

}  // namespace

std::string encode(std::string_view bytes) {
  std::string out;
  // The exact length, 4/3 rounded up: 1 byte gives 2 symbols, 2 give 3, 3 give 4.
  out.reserve((bytes.size() * 4 + 2) / 3);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t n = (std::uint8_t(bytes[i]) << 16) | (std::uint8_t(bytes[i + 1]) << 8) | std::uint8_t(bytes[i + 2]);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  const auto rest = bytes.size() - i;
  if (rest == 1) {
    // The missing low bits are zero: "f" (0x66) splits into 25 and 32, which is "Zg".
    const std::uint32_t n = std::uint8_t(bytes[i]) << 16;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
  } else if (rest == 2) {
    const std::uint32_t n = (std::uint8_t(bytes[i]) << 16) | (std::uint8_t(bytes[i + 1]) << 8);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
  }
  return out;
}

common::Result<std::string, DecodeError> decode(std::string_view text) {
  if (text.size() % 4 == 1) return common::err(DecodeError{"invalid length"});
  std::string out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t buffer = 0;
  int bits = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const int value = value_of(text[at]);
    if (value < 0) {
      return common::err(DecodeError{"invalid symbol at offset " + std::to_string(at)});
    }
    // Old bits may shift out at the top, as at most the low 12 are still needed.
    buffer = (buffer << 6) | std::uint32_t(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += char((buffer >> bits) & 0xFF);
    }
  }
  // The leftover bits of the last character must be zero, or the text is not a canonical encoding.
  if (bits > 0 && (buffer & ((1u << bits) - 1)) != 0) {
    // "Zh" would otherwise decode to "f" just as "Zg" does.
    return common::err(DecodeError{"invalid last symbol"});
  }
  return out;
}

}  // namespace oauth::base64url
