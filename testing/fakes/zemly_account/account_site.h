#pragma once

#include "testing/fakes/tls/test_ca.h"
#include "testing/support/child_process.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

// The fake of the hosted account service (server.mjs, run by Node) for one test: it serves HTTPS
// under the website's real host name with a certificate of the process's test CA; a client reaches it
// through the test builds' host mapping (`hosts()`). `script` sets its behaviour (see pairing.mjs).
namespace fakes::zemly_account {

class AccountSite {
 public:
  AccountSite(std::string host, const std::filesystem::path& work,
              const nlohmann::json& script = nlohmann::json::object());
  AccountSite(const AccountSite&) = delete;
  AccountSite& operator=(const AccountSite&) = delete;

  std::string site() const { return "https://" + host_; }
  std::uint16_t port() const { return port_; }
  std::vector<tls::HostMapping> hosts() const { return {{host_, 443, port_}}; }

  // The requests served so far, in order, each as the fake logged it
  // ({"method","path","query","headers","form"}); waits up to 10 s for at least `count` of them.
  std::vector<nlohmann::json> requests(std::size_t count = 0);

 private:
  std::string host_;
  std::unique_ptr<zemly::testing::ChildProcess> node_;
  std::uint16_t port_ = 0;
  std::vector<nlohmann::json> requests_;
};

}  // namespace fakes::zemly_account
