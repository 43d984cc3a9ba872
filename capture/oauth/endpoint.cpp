#include "capture/oauth/endpoint.h"

#include <cstdlib>

namespace oauth::endpoint {

std::string origin(std::string_view production) {
#if ZEMLY_TEST_BUILD
  if (const char* test = std::getenv("ZEMLY_TEST_IDENTITY_ORIGIN"); test && *test) return test;
#endif
  return std::string(production);
}

}  // namespace oauth::endpoint
