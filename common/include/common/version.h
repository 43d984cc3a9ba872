#pragma once

#include <string_view>

namespace common {

// The version every program reports; set once by the build.
std::string_view product_version();

}  // namespace common
