#pragma once

// A fake realtime server under a real-looking host name, signed by the test process's CA, that the
// product's dial reaches in this test build.

#include "testing/fakes/realtime/realtime_server.h"
#include "testing/fakes/tls/test_ca.h"

#include <string>

namespace ai::live_socket::testing {

inline constexpr char kHost[] = "voice.example.test";

// Serves `host` with a certificate for `certificate_name` (the host unless told) signed by `ca`.
struct Served {
  explicit Served(fakes::realtime::Vendor vendor = fakes::realtime::Vendor::Azure, const std::string& host = kHost,
                  const fakes::tls::TestCa& ca = fakes::tls::process_ca(), std::string certificate_name = "")
      : server(vendor, ca.issue(certificate_name.empty() ? host : certificate_name)),
        trust(fakes::tls::process_ca_file(), {{host, 443, server.port()}}) {}
  fakes::realtime::RealtimeServer server;
  fakes::tls::TrustInProcess trust;
};

}  // namespace ai::live_socket::testing
