/*
 * Checks the certificates with OpenSSL's own verifier, and the written files and environment text
 * against expected values. verifies() builds a new trust store holding one CA for each call, so no
 * result depends on an earlier one or on the system's trusted roots.
 */
#include "testing/fakes/tls/test_ca.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509_vfy.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

namespace {

using fakes::tls::TestCa;

// The caller owns the result and must free it; it is null when the text doesn't parse.
X509* read_cert(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  return cert;
}

// Whether OpenSSL accepts `leaf_pem` for `host` with only `ca_pem` trusted.
bool verifies(const std::string& ca_pem, const std::string& leaf_pem, const std::string& host) {
  std::unique_ptr<X509, decltype(&X509_free)> ca(read_cert(ca_pem), X509_free);
  std::unique_ptr<X509, decltype(&X509_free)> leaf(read_cert(leaf_pem), X509_free);
  std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> store(X509_STORE_new(), X509_STORE_free);
  std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> context(X509_STORE_CTX_new(), X509_STORE_CTX_free);
  // The store takes its own reference, so `ca` and `store` each release theirs.
  X509_STORE_add_cert(store.get(), ca.get());
  X509_STORE_CTX_init(context.get(), store.get(), leaf.get(), nullptr);
  X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(context.get());
  // Only digits and dots means an address, checked against the IP entries; "voice.example.test"
  // takes the other branch and is checked as a host name.
  if (host.find_first_not_of("0123456789.") == std::string::npos) {
    X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str());
  } else {
    X509_VERIFY_PARAM_set1_host(param, host.c_str(), 0);
  }
  // A rejected certificate gives 0 and an error may give a negative number, so only 1 counts as
  // accepted.
  return X509_verify_cert(context.get()) == 1;
}

TEST(TestCa, LeafVerifiesForItsNameOnlyAndOnlyUnderItsCa) {
  TestCa ca;
  TestCa stranger("Another CA");
  auto leaf = ca.issue("voice.example.test");
  EXPECT_TRUE(verifies(ca.cert_pem(), leaf.cert_pem, "voice.example.test"));
  EXPECT_FALSE(verifies(ca.cert_pem(), leaf.cert_pem, "other.example.test"));
  // The name matches here, so what fails is the chain: the leaf's issuer isn't in the store.
  EXPECT_FALSE(verifies(stranger.cert_pem(), leaf.cert_pem, "voice.example.test"));
  EXPECT_TRUE(verifies(ca.cert_pem(), ca.issue("127.0.0.1").cert_pem, "127.0.0.1"));
}

TEST(TestCa, WritesPemFilesAndTheEnvironment) {
  TestCa ca;
  auto folder = std::filesystem::temp_directory_path() / ("zemly-test-ca-" + std::to_string(getpid()));
  auto files = fakes::tls::write_files(folder, ca, ca.issue("blob.example.test"));
  std::ifstream in(files.ca);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), ca.cert_pem());
  EXPECT_TRUE(std::filesystem::file_size(files.key) > 0);
  // Two mappings show the comma between entries, and the differing ports show which side of "="
  // each one takes.
  EXPECT_EQ(fakes::tls::environment(files.ca, {{"a.test", 443, 4001}, {"b.test", 10000, 4002}}),
            (std::vector<std::string>{"ZEMLY_TEST_CA=" + files.ca.string(),
                                      "ZEMLY_TEST_HOSTS=a.test:443=4001,b.test:10000=4002"}));
  std::filesystem::remove_all(folder);
}

}  // namespace
