#pragma once

// A fake realtime server under a real-looking host name, signed by the test process's CA, that the
// product's dial reaches in this test build.

#include "realtime/realtime_server.h"
#include "tls/test_ca.h"

#include <string>

namespace ai::live_socket::testing {

inline constexpr char kHost[] = "voice.example.test";

struct Served {
  explicit Served(fakes::realtime::Vendor vendor = fakes::realtime::Vendor::Azure,
                  const fakes::tls::TestCa& ca = fakes::tls::process_ca(), const std::string& name = kHost)
      : server(vendor, ca.issue(name)), trust(fakes::tls::process_ca_file(), {{kHost, 443, server.port()}}) {}
  fakes::realtime::RealtimeServer server;
  fakes::tls::TrustInProcess trust;
};

}  // namespace ai::live_socket::testing
