#pragma once

// Test-build seams of the TLS clients (the live WebSocket dial, the curl clients): which extra
// certificate authority they trust and which host names they send to a loopback port instead of
// resolving them, so that fakes on 127.0.0.1 can stand in for real services under their real names
// (the client still checks the certificate against the real name).
//
// Both are read from the environment on every call, and only in builds made with ZEMLY_TEST_BUILD;
// in any other build every function answers "nothing" and the clients resolve and verify as usual.
//
//   ZEMLY_TEST_CA     path of a PEM file with one or more CA certificates trusted besides the
//                     system's roots
//   ZEMLY_TEST_HOSTS  comma-separated entries "host:port=loopback-port": a connection to host:port
//                     goes to 127.0.0.1:loopback-port instead
//
// testing/fakes/tls makes the CA, the server certificates and these two values for a test.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace common::test_tls {

inline constexpr const char* kCaVariable = "ZEMLY_TEST_CA";
inline constexpr const char* kHostsVariable = "ZEMLY_TEST_HOSTS";

// The extra CA file to trust, when set.
std::optional<std::string> extra_ca_file();

// The loopback port that host:port is mapped to, when it is.
std::optional<std::uint16_t> loopback_port(std::string_view host, std::uint16_t port);

// The same mapping as curl's CURLOPT_CONNECT_TO entries ("host:port:127.0.0.1:loopback-port").
std::vector<std::string> curl_connect_to();

}  // namespace common::test_tls
