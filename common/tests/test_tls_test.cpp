/*
 * Sets the environment variables, checks the mappings and the CA path read from them, and unsets
 * them again so that later tests start without them.
 */
#include "common/test_tls.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using namespace common::test_tls;

// These tests only exist where the seams do: the test build.
TEST(TestTls, ReadsTheMappingsAndSkipsMalformedEntries) {
  // "bad" has no equals sign, "x" is no port and 70000 is above 65535, so two of the five entries
  // remain.
  setenv(kHostsVariable, "a.test:443=4001,bad,c.test:x=5,b.test:8443=4002,d.test:443=70000", 1);
  EXPECT_EQ(loopback_port("a.test", 443), 4001);
  EXPECT_EQ(loopback_port("b.test", 8443), 4002);
  EXPECT_EQ(loopback_port("a.test", 8443), std::nullopt);
  EXPECT_EQ(loopback_port("d.test", 443), std::nullopt);
  EXPECT_EQ(curl_connect_to(), (std::vector<std::string>{"a.test:443:127.0.0.1:4001", "b.test:8443:127.0.0.1:4002"}));
  unsetenv(kHostsVariable);
  EXPECT_EQ(loopback_port("a.test", 443), std::nullopt);
}

TEST(TestTls, CaFileComesFromTheEnvironment) {
  EXPECT_EQ(extra_ca_file(), std::nullopt);
  setenv(kCaVariable, "/tmp/ca.pem", 1);
  EXPECT_EQ(extra_ca_file(), "/tmp/ca.pem");
  unsetenv(kCaVariable);
}

}  // namespace
