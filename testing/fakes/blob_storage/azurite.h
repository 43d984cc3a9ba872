#pragma once

#include "testing/fakes/tls/test_ca.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

// Azure's own Blob Storage emulator (azurite, pinned in testing/azurite/package-lock.json and installed
// by scripts/deps), started for one test on a free loopback port. It serves HTTPS with a certificate
// for the account's real host name "<account>.blob.core.windows.net", made by a test CA, and accepts
// bearer tokens made per run. A client reaches it through the test builds' host mapping
// (`hosts()`, `ca_file()`). A missing emulator throws: the tests that need it fail, never skip.
namespace fakes::blob_storage {

class Azurite {
 public:
  Azurite(std::string account, std::filesystem::path work);
  ~Azurite();
  Azurite(const Azurite&) = delete;
  Azurite& operator=(const Azurite&) = delete;

  const std::string& host() const { return host_; }  // "<account>.blob.core.windows.net"
  std::uint16_t port() const { return port_; }       // where it listens on 127.0.0.1
  const std::filesystem::path& ca_file() const { return files_.ca; }
  std::vector<tls::HostMapping> hosts() const { return {{host_, 443, port_}}; }
  // "https://<account>.blob.core.windows.net/<container>/"
  std::string base(const std::string& container) const;

  // A bearer token the emulator accepts for storage, issued for `email`, valid for an hour.
  std::string token(const std::string& email) const;

  // Requests of the test itself, over the same mapping: PUT a container; the answer headers (lower
  // case) and status of a HEAD of a blob by its path below the host.
  int create_container(const std::string& container) const;
  struct Head {
    long status = 0;
    std::map<std::string, std::string> headers;
  };
  Head head(const std::string& path) const;

  // Stops the emulator's process where it stands (SIGSTOP): connections stay open, nothing moves; and
  // lets it go on (SIGCONT).
  void pause() const;
  void resume() const;

 private:
  void stop();
  std::string mapping() const;  // curl's "host:443:127.0.0.1:port"

  std::string account_;
  std::string host_;
  std::filesystem::path work_;
  tls::TestCa ca_;
  tls::Files files_;
  int pid_ = -1;
  int output_ = -1;
  std::uint16_t port_ = 0;
  std::thread drain_;
};

}  // namespace fakes::blob_storage
