/*
 * Makes a throwaway certificate authority and server certificates with OpenSSL, and hands them to
 * clients as files or environment variables. A TestCa keeps its root only as PEM text: issue()
 * parses that text back, has new_cert() sign a certificate for a new key and returns both as PEM.
 * The root comes from the same new_cert(), called without an issuer. OpenSSL results that go
 * through check() raise std::runtime_error on failure.
 */
#include "testing/fakes/tls/test_ca.h"

#include "common/test_tls.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>

#include <cstdlib>
#include <unistd.h>
#include <fstream>
#include <memory>
#include <stdexcept>

namespace fakes::tls {
namespace {

// The free function is a template argument, so the deleter holds no state and the unique_ptr stays
// as small as a pointer.
template <auto Free>
struct Deleter {
  template <typename T>
  void operator()(T* pointer) const { Free(pointer); }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO_free>>;
using Extension = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION_free>>;

// Throws on failure; the owners above then release what they hold as the stack unwinds.
void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test CA: ") + what + " failed");
}

Key new_key() {
  Key key(EVP_EC_gen("P-256"));
  check(key != nullptr, "key generation");
  return key;
}

Key read_key(const std::string& pem) {
  // The BIO reads straight from `pem` without copying it, so the string must outlive the BIO.
  Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  Key key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  check(key != nullptr, "reading the CA key");
  return key;
}

Cert read_cert(const std::string& pem) {
  Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  Cert cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  check(cert != nullptr, "reading the CA certificate");
  return cert;
}

void add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  // The key identifier values "hash" and "keyid" name no bytes themselves: OpenSSL works them out
  // from the subject and issuer certificates given here.
  X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
  Extension extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str()));
  // X509_add_ext stores a copy, so `extension` still frees its own; -1 appends it after those
  // already there.
  check(extension != nullptr && X509_add_ext(cert, extension.get(), -1) == 1, "adding an extension");
}

// A certificate for `subject_key` named `common_name`, signed by `issuer_key` (and named after
// `issuer`, or after itself when there is none).
Cert new_cert(EVP_PKEY* subject_key, const std::string& common_name, X509* issuer, EVP_PKEY* issuer_key) {
  Cert cert(X509_new());
  check(cert != nullptr && X509_set_version(cert.get(), X509_VERSION_3) == 1, "making a certificate");
  unsigned char serial[16];
  check(RAND_bytes(serial, sizeof serial) == 1, "drawing a serial");
  // The serial is read as a big-endian number. Clearing the top bit (0xf3 becomes 0x73) keeps it
  // within 127 bits, so its signed DER form needs no extra leading zero byte.
  serial[0] &= 0x7f;
  BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
  check(number != nullptr && BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert.get())) != nullptr, "serial");
  BN_free(number);
  // Both offsets are seconds from now, so the whole span is 25 hours, and a clock up to an hour
  // behind still finds the certificate valid.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(common_name.c_str()),
                             -1, -1, 0);
  // Without an issuer the certificate names itself, so the CN entry must already be in `name`
  // here.
  X509_set_issuer_name(cert.get(), issuer != nullptr ? X509_get_subject_name(issuer) : name);
  check(X509_set_pubkey(cert.get(), subject_key) == 1, "setting the public key");
  X509* signer = issuer != nullptr ? issuer : cert.get();
  // This hashes the public key, so it follows X509_set_pubkey. It also precedes the authority
  // identifier, which is copied from the signer's subject identifier, and a root is its own
  // signer.
  add_extension(cert.get(), signer, NID_subject_key_identifier, "hash");
  add_extension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
  if (issuer == nullptr) {
    add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    in_addr address{};
    bool ip = inet_pton(AF_INET, common_name.c_str(), &address) == 1;
    add_extension(cert.get(), signer, NID_subject_alt_name, (ip ? "IP:" : "DNS:") + common_name);
    add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(cert.get(), signer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
    add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
  }
  // Signing comes last because the signature covers every field and extension set above. X509_sign
  // returns the signature's size, hence the test for more than 0.
  check(X509_sign(cert.get(), issuer_key, EVP_sha256()) > 0, "signing");
  return cert;
}

std::string drain(BIO* bio) {
  char* data = nullptr;
  // `data` points into the BIO's own buffer, so the text is copied out before the caller frees the
  // BIO.
  long size = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(size));
}

Issued to_pem(X509* cert, EVP_PKEY* key) {
  Bio cert_bio(BIO_new(BIO_s_mem()));
  Bio key_bio(BIO_new(BIO_s_mem()));
  check(PEM_write_bio_X509(cert_bio.get(), cert) == 1, "writing a certificate");
  // No cipher and no passphrase: the key is written unencrypted, and read_key() can load it
  // without a password.
  check(PEM_write_bio_PrivateKey(key_bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1, "writing a key");
  return {drain(cert_bio.get()), drain(key_bio.get())};
}

void write_text(const std::filesystem::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
  // The flush comes before the test because a write error, such as a full disk, may show only when
  // the buffer goes out. A file that failed to open is caught here too.
  check(static_cast<bool>(out.flush()), "writing a PEM file");
}

std::string hosts_value(const std::vector<HostMapping>& hosts) {
  std::string value;
  for (const HostMapping& mapping : hosts) {
    // The comma goes before each entry but the first, so an empty list gives an empty string.
    if (!value.empty()) value += ',';
    value += mapping.host + ":" + std::to_string(mapping.port) + "=" + std::to_string(mapping.loopback_port);
  }
  return value;
}

}  // namespace

TestCa::TestCa(const std::string& common_name) {
  Key key = new_key();
  Cert cert = new_cert(key.get(), common_name, nullptr, key.get());
  ca_ = to_pem(cert.get(), key.get());
}

Issued TestCa::issue(const std::string& host) const {
  Key ca_key = read_key(ca_.key_pem);
  Cert ca_cert = read_cert(ca_.cert_pem);
  // Each call draws a new key, so two certificates for the same host differ.
  Key key = new_key();
  Cert cert = new_cert(key.get(), host, ca_cert.get(), ca_key.get());
  return to_pem(cert.get(), key.get());
}

const TestCa& process_ca() {
  // Built on the first call, and only once even when several threads make that call together.
  static const TestCa ca;
  return ca;
}

namespace {
// The CA file of process_ca(), removed when the process ends.
struct CaFile {
  // The process id in the name keeps test processes running side by side from overwriting each
  // other's file.
  CaFile() : path(std::filesystem::temp_directory_path() / ("zemly-test-ca-" + std::to_string(getpid()) + ".pem")) {
    // This call completes process_ca()'s static before this object's own construction ends, so the
    // CA is destroyed after it.
    write_text(path, process_ca().cert_pem());
  }
  ~CaFile() {
    // With an error code, remove() reports a failure instead of throwing, and an exception leaving
    // a destructor would end the process.
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  }
  std::filesystem::path path;
};
}  // namespace

const std::filesystem::path& process_ca_file() {
  static const CaFile file;
  return file.path;
}

Files write_files(const std::filesystem::path& folder, const TestCa& ca, const Issued& leaf) {
  // An existing folder is no error; files of the same names in it are overwritten.
  std::filesystem::create_directories(folder);
  Files files{folder / "ca.pem", folder / "server.pem", folder / "server.key"};
  write_text(files.ca, ca.cert_pem());
  write_text(files.cert, leaf.cert_pem);
  write_text(files.key, leaf.key_pem);
  return files;
}

std::vector<std::string> environment(const std::filesystem::path& ca_file, const std::vector<HostMapping>& hosts) {
  return {std::string(common::test_tls::kCaVariable) + "=" + ca_file.string(),
          std::string(common::test_tls::kHostsVariable) + "=" + hosts_value(hosts)};
}

TrustInProcess::TrustInProcess(const std::filesystem::path& ca_file, const std::vector<HostMapping>& hosts) {
  // setenv copies its strings, so the temporary from hosts_value() may go at once; the 1 replaces
  // a value already set.
  setenv(common::test_tls::kCaVariable, ca_file.c_str(), 1);
  setenv(common::test_tls::kHostsVariable, hosts_value(hosts).c_str(), 1);
}

TrustInProcess::~TrustInProcess() {
  unsetenv(common::test_tls::kCaVariable);
  unsetenv(common::test_tls::kHostsVariable);
}

}  // namespace fakes::tls
