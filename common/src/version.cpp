/*
 * Returns the version text given by the ZEMLY_VERSION macro.
 */
#include "common/version.h"

namespace common {

std::string_view product_version() { return ZEMLY_VERSION; }

}  // namespace common
