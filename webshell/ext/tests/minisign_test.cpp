/*
 * Exercises minisign verification with keys and signatures that the release fake makes at run
 * time. One key pair serves the whole suite: tests sign a message with it and expect the trusted
 * comment back. The refusal table mostly damages one part of a good signature or message. Matching
 * the error text shows that the intended check refused, not an earlier one.
 */
#include "webshell/ext/minisign.h"

#include "testing/fakes/update_feed/release.h"

#include <gtest/gtest.h>

#include <memory>

namespace webshell::ext::minisign {
namespace {

using fakes::update_feed::base64;
using fakes::update_feed::ReleaseKeys;

// Replaces one Base64 line of a signature file (0-based line index) with the encoding of other bytes.
std::string with_line(const std::string& signature_file, int index, const std::string& raw) {
  std::vector<std::string> lines;
  std::string::size_type at = 0;
  while (at < signature_file.size()) {
    const auto end = signature_file.find('\n', at);
    lines.push_back(signature_file.substr(at, end - at));
    at = end == std::string::npos ? signature_file.size() : end + 1;
  }
  // The index is not range-checked, so the text must have more lines than that. In minisign's
  // four-line format, 1 is the signature and 3 the global signature.
  lines[static_cast<std::size_t>(index)] = base64(raw);
  std::string out;
  for (const auto& line : lines) out += line + "\n";
  return out;
}

class MinisignTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { keys_ = std::make_unique<ReleaseKeys>(); }
  static void TearDownTestSuite() { keys_.reset(); }
  // Dereferences without a check, so it works only while the suite's keys exist and parse.
  static PublicKey key() { return *read_public_key_base64(keys_->public_key_base64()); }
  static inline std::unique_ptr<ReleaseKeys> keys_;
};

TEST_F(MinisignTest, SignaturesOfMinisignVerifyInBothForms) {
  const std::string message = "release archive bytes\n";
  for (const bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "plain (legacy)" : "prehashed");
    const auto trusted = verify(key(), keys_->sign(message, "timestamp:1\tversion:2.0.0", legacy), message);
    ASSERT_TRUE(trusted.ok()) << trusted.error();
    EXPECT_EQ(*trusted, "timestamp:1\tversion:2.0.0");
  }
}

TEST_F(MinisignTest, RefusesWhatDoesNotMatch) {
  const std::string message = "release archive bytes\n";
  const auto signature = keys_->sign(message);
  // These 100 Base64 characters hold 74 bytes: 2 of algorithm, 8 of key id and 64 of signature.
  // Byte 2 is therefore in the key id and byte 20 in the signature.
  const auto signature_line = *decode_base64(signature.substr(signature.find('\n') + 1, 100));
  auto other_key_id = signature_line;
  other_key_id[2] ^= 0x01;
  auto flipped_signature = signature_line;
  flipped_signature[20] ^= 0x01;
  auto flipped_trusted = signature;
  // The comment keeps its length and the archive signature stays good, so only the global
  // signature can catch the change.
  flipped_trusted.replace(flipped_trusted.find("zemly test release"), 5, "ZEMLY");

  struct Case {
    const char* name;
    std::string signature;
    std::string message;
    const char* error;
  } cases[] = {
      {"a flipped byte of the archive", signature, "release archive bytes\r", "does not match the archive"},
      {"a wrong key id", with_line(signature, 1, other_key_id), message, "signed with another key"},
      {"a flipped signature byte", with_line(signature, 1, flipped_signature), message, "does not match the archive"},
      {"an altered trusted comment", flipped_trusted, message, "global signature"},
      {"a bad global signature", with_line(signature, 3, std::string(64, 'x')), message, "global signature"},
      {"not a signature file", "hello", message, "not a minisign signature file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = verify(key(), c.signature, c.message);
    ASSERT_FALSE(result.ok());
    EXPECT_NE(result.error().find(c.error), std::string::npos) << result.error();
  }
}

TEST_F(MinisignTest, ReadsTheKeyFileAndRefusesOtherText) {
  const auto from_file = read_public_key(keys_->public_key_file());
  ASSERT_TRUE(from_file.ok());
  EXPECT_EQ(from_file->key, key().key);
  // A bare minisign key is 42 bytes, or 56 Base64 characters; 152 means that more than the key is
  // encoded.
  EXPECT_EQ(keys_->public_key_base64().size(), 152u);
  EXPECT_FALSE(read_public_key_base64("not base64!").ok());
  EXPECT_FALSE(read_public_key("untrusted comment: x\nAAAA\n").ok());
}

}  // namespace
}  // namespace webshell::ext::minisign
