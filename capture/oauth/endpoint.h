#pragma once

#include <string>
#include <string_view>

namespace oauth::endpoint {

// The origin of an identity provider's fixed endpoints. A test build takes the environment variable
// ZEMLY_TEST_IDENTITY_ORIGIN (or the one named) instead when it is set, so the tests' loopback fake
// stands in for every provider; a release build always answers the given origin.
std::string origin(std::string_view production, const char* test_variable = "ZEMLY_TEST_IDENTITY_ORIGIN");

}  // namespace oauth::endpoint
