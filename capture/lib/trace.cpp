/*
 * Appends each step as a flushed line to the file an environment variable names, in test builds
 * only.
 */
#include "lib/trace.h"

#include <cstdlib>
#include <fstream>

namespace lib::trace {

void step([[maybe_unused]] std::string_view what) {
#if ZEMLY_TEST_BUILD
  if (const char* file = std::getenv("ZEMLY_TEST_STARTUP_TRACE")) {
    std::ofstream(file, std::ios::app) << what << '\n' << std::flush;
  }
#endif
}

}  // namespace lib::trace
