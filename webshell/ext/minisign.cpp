/*
 * Reads public keys and signature files line by line, decodes their Base64 lines into algorithm
 * tag, key id and payload, and verifies Ed25519 signatures with libsodium. Both verify functions
 * run through check, which settles format, algorithm and key id before any cryptography and hands
 * back the trusted comment once both signatures hold. A message too large for memory goes through
 * Prehash piece by piece, and the digest from finish then goes to verify_prehashed.
 */
#include "webshell/ext/minisign.h"

#include <sodium.h>

#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace webshell::ext::minisign {
namespace {

// The trailing space belongs to the prefix, so what follows it is exactly the comment's text.
constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";
constexpr std::size_t kSignatureLine = 2 + 8 + crypto_sign_BYTES;  // algorithm, key id, signature

common::Err<std::string> fail(std::string text) {
  return common::err("signature: " + std::move(text));
}

// The lines are views into `text`, which must outlive them. A final newline adds no empty line:
// "a\nb\n" gives two lines, as "a\nb" does.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// sodium_init answers 1 when the library is already set up, so repeated calls count as success.
bool ensure_sodium() { return sodium_init() >= 0; }

}  // namespace

common::Result<std::string> decode_base64(std::string_view text) {
  if (!ensure_sodium()) return fail("the crypto library could not start");
  // Three bytes for each four characters, plus room for an incomplete last group: 100 characters
  // get 78 bytes, and a signature line's 74 are kept by the resize below.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  // No characters are set to be ignored and no end pointer is passed, so a blank or stray
  // character anywhere fails the whole text.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    return fail("invalid Base64 text");
  }
  out.resize(length);
  return out;
}

common::Result<PublicKey> read_public_key(std::string_view file_text) {
  const auto lines = lines_of(file_text);
  if (lines.size() < 2 || lines[0].substr(0, kUntrusted.size()) != kUntrusted) {
    return fail("the public key is not a minisign public-key file");
  }
  auto raw = decode_base64(lines[1]);
  // The decoded line is 42 bytes: tag at 0, key id at 2, key at 10. The size is tested first, so
  // the copies below stay within it.
  if (!raw || raw->size() != 2 + 8 + 32 || raw->substr(0, 2) != "Ed") {
    return fail("the public key is not an Ed25519 minisign key");
  }
  PublicKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, key.key_id.size());
  std::memcpy(key.key.data(), raw->data() + 10, key.key.size());
  return key;
}

common::Result<PublicKey> read_public_key_base64(std::string_view encoded_file) {
  // Two layers of Base64: this one wraps the whole file, and read_public_key decodes the key line
  // inside it.
  auto file = decode_base64(encoded_file);
  if (!file) return fail("the public key is not Base64 text");
  return read_public_key(*file);
}

namespace {

// What a signature covers: the message itself, or (prehashed) its BLAKE2b-512 digest.
struct Signed {
  // Left empty when a digest is given; check does not read it then.
  std::string_view message;
  std::optional<std::string_view> digest;  // given when only the digest is at hand
};

common::Result<std::string> check(const PublicKey& key, std::string_view signature_file, const Signed& what) {
  if (!ensure_sodium()) return fail("the crypto library could not start");
  const auto lines = lines_of(signature_file);
  if (lines.size() < 4 || lines[0].substr(0, kUntrusted.size()) != kUntrusted ||
      lines[2].substr(0, kTrusted.size()) != kTrusted) {
    return fail("not a minisign signature file");
  }
  auto signature = decode_base64(lines[1]);
  if (!signature || signature->size() != kSignatureLine) return fail("malformed signature line");
  const auto algorithm = signature->substr(0, 2);
  if (algorithm != "Ed" && algorithm != "ED") return fail("unsupported signature algorithm");
  // Key ids are compared first so that a wrong key gets its own message instead of a plain
  // mismatch.
  if (std::memcmp(signature->data() + 2, key.key_id.data(), key.key_id.size()) != 0) {
    return fail("the archive was signed with another key");
  }
  const auto* sig = reinterpret_cast<const unsigned char*>(signature->data() + 10);

  // Declared outside the branches because signed_bytes may point into it until the verification
  // below.
  std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
  auto signed_bytes = what.message;
  if (algorithm == "ED" && what.digest) {
    signed_bytes = *what.digest;
  } else if (algorithm == "ED") {
    crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(what.message.data()),
                       what.message.size(), nullptr, 0);
    signed_bytes = std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size());
  } else if (what.digest) {
    // An "Ed" signature covers the message itself, which cannot be recovered from a digest.
    return fail("the signature is not prehashed (sign with minisign's default, without -l)");
  }
  if (crypto_sign_verify_detached(sig, reinterpret_cast<const unsigned char*>(signed_bytes.data()),
                                  signed_bytes.size(), key.key.data()) != 0) {
    return fail("the signature does not match the archive");
  }

  auto global = decode_base64(lines[3]);
  if (!global || global->size() != crypto_sign_BYTES) return fail("malformed global signature");
  // The global signature covers the 64 raw signature bytes followed by the trusted comment without
  // its prefix: for "trusted comment: v1" that is 66 bytes. This ties the comment to this one
  // signature.
  std::string global_message(reinterpret_cast<const char*>(sig), crypto_sign_BYTES);
  global_message += lines[2].substr(kTrusted.size());
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->data()),
                                  reinterpret_cast<const unsigned char*>(global_message.data()),
                                  global_message.size(), key.key.data()) != 0) {
    return fail("the global signature does not match the trusted comment");
  }
  return std::string(lines[2].substr(kTrusted.size()));
}

}  // namespace

common::Result<std::string> verify(const PublicKey& key, std::string_view signature_file, std::string_view message) {
  return check(key, signature_file, Signed{message, std::nullopt});
}

common::Result<std::string> verify_prehashed(const PublicKey& key, std::string_view signature_file, std::string_view digest) {
  return check(key, signature_file, Signed{{}, digest});
}

struct Prehash::State {
  crypto_generichash_state state;
};

Prehash::Prehash() : state_(std::make_unique<State>()) {
  ensure_sodium();
  // No key and the full 64 bytes, as in check: BLAKE2b mixes the output length into the hash, so
  // another length here or in finish would give an unrelated digest.
  crypto_generichash_init(&state_->state, nullptr, 0, crypto_generichash_BYTES_MAX);
}

// Defined here, where State is complete, as unique_ptr needs that to delete it.
Prehash::~Prehash() = default;

void Prehash::add(std::string_view piece) {
  crypto_generichash_update(&state_->state, reinterpret_cast<const unsigned char*>(piece.data()), piece.size());
}

// Ends the hash state: call it once, after the last add, and use a new Prehash for another
// message.
std::string Prehash::finish() {
  std::string digest(crypto_generichash_BYTES_MAX, '\0');
  crypto_generichash_final(&state_->state, reinterpret_cast<unsigned char*>(digest.data()), digest.size());
  return digest;
}

}  // namespace webshell::ext::minisign
