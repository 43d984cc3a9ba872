#pragma once

#include "common/result.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

// Verification of minisign signatures (Ed25519): the plain form signs the file itself, the
// prehashed form its BLAKE2b-512 hash; both carry a global signature over the signature and the
// trusted comment, which is checked too.
namespace webshell::ext::minisign {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// Reads the two-line public-key file ("untrusted comment: …" and the key line).
common::Result<PublicKey> read_public_key(std::string_view file_text);

// Reads the Base64 text of a whole public-key file, as the application configuration holds it.
common::Result<PublicKey> read_public_key_base64(std::string_view encoded_file);

// Checks a signature file's text against the message. Succeeds only when the key id matches, the
// signature over the message holds and the global signature holds; answers the trusted comment,
// which that global signature vouches for.
common::Result<std::string> verify(const PublicKey& key, std::string_view signature_file, std::string_view message);

// As verify, for a prehashed signature (minisign's default), against the message's BLAKE2b-512
// digest: a large message need not be held in memory.
common::Result<std::string> verify_prehashed(const PublicKey& key, std::string_view signature_file, std::string_view digest);

// The BLAKE2b-512 digest of a message fed in pieces, as a prehashed signature signs it.
class Prehash {
 public:
  Prehash();
  ~Prehash();
  Prehash(const Prehash&) = delete;
  Prehash& operator=(const Prehash&) = delete;
  void add(std::string_view piece);
  std::string finish();  // 64 bytes

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Standard Base64 decoding; nothing on invalid input.
common::Result<std::string> decode_base64(std::string_view text);

}  // namespace webshell::ext::minisign
