#pragma once

// A certificate authority made at test time, for fakes that serve TLS under a real service's name.
//
//   fakes::tls::TestCa ca;                              // a fresh CA key and certificate
//   fakes::tls::Issued leaf = ca.issue("eu-aiplatform.googleapis.com");
//   fakes::tls::Files files = fakes::tls::write_files(dir, ca, leaf);   // ca.pem, server.pem, server.key
//   fakes::tls::TrustInProcess trust(files.ca, {{"eu-aiplatform.googleapis.com", 443, fake.port()}});
//
// The server side loads `leaf.cert_pem`/`leaf.key_pem` (Beast, or the PEM files for a program such
// as Azurite). The product's TLS clients trust the CA and send the mapped names to 127.0.0.1 only in
// test builds, through the two environment variables of common/test_tls.h: `TrustInProcess` sets
// them for the running test, `environment()` gives them for a child process. A client may read the
// CA file once per process (the live dial keeps one TLS context), so trust one CA per test process.
//
// Keys are P-256, certificates SHA-256, valid from an hour ago for a day. A name that reads as an
// IPv4 address gets an IP subject-alternative name, any other a DNS one.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace fakes::tls {

struct Issued {
  std::string cert_pem;
  std::string key_pem;
};

class TestCa {
 public:
  explicit TestCa(const std::string& common_name = "Zemly Test CA");

  const std::string& cert_pem() const { return ca_.cert_pem; }
  // A server certificate for `host`, signed by this CA.
  Issued issue(const std::string& host) const;

 private:
  Issued ca_;
};

// One CA for the whole test process, since clients read the trusted CA once per process; its
// certificate is written on first use to a file in the temporary folder, removed at exit.
const TestCa& process_ca();
const std::filesystem::path& process_ca_file();

struct Files {
  std::filesystem::path ca;    // the CA certificate
  std::filesystem::path cert;  // the server certificate
  std::filesystem::path key;   // the server's private key
};
// Writes ca.pem, server.pem and server.key into `folder` (made when missing).
Files write_files(const std::filesystem::path& folder, const TestCa& ca, const Issued& leaf);

struct HostMapping {
  std::string host;
  std::uint16_t port;           // the port the product dials (443 for wss://host/...)
  std::uint16_t loopback_port;  // where the fake listens on 127.0.0.1
};

// "ZEMLY_TEST_CA=<ca file>" and "ZEMLY_TEST_HOSTS=<mappings>", for a child process's environment.
std::vector<std::string> environment(const std::filesystem::path& ca_file, const std::vector<HostMapping>& hosts);

// Sets both variables in this process for its lifetime and removes them after. Make it before the
// threads that dial start.
class TrustInProcess {
 public:
  TrustInProcess(const std::filesystem::path& ca_file, const std::vector<HostMapping>& hosts);
  ~TrustInProcess();
  TrustInProcess(const TrustInProcess&) = delete;
  TrustInProcess& operator=(const TrustInProcess&) = delete;
};

}  // namespace fakes::tls
