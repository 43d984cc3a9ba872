/*
 * Answers the given origin unless a test build finds an override; an empty variable counts as
 * unset.
 */
#include "capture/oauth/endpoint.h"

#include <cstdlib>

namespace oauth::endpoint {

std::string origin(std::string_view production, [[maybe_unused]] const char* test_variable) {
#if ZEMLY_TEST_BUILD
  if (const char* test = std::getenv(test_variable); test && *test) return test;
#endif
  return std::string(production);
}

}  // namespace oauth::endpoint
