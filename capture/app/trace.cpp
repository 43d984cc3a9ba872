/*
 * Appends one line per call to the file an environment variable names, in test builds only.
 */
#include "capture/app/trace.h"

#include <cstdlib>
#include <fstream>

namespace app::trace {

void step([[maybe_unused]] std::string_view what) {
#if ZEMLY_TEST_BUILD
  if (const char* file = std::getenv("ZEMLY_TEST_STARTUP_TRACE")) {
    std::ofstream(file, std::ios::app) << what << '\n' << std::flush;
  }
#endif
}

}  // namespace app::trace
