#pragma once

#include <string_view>

// The record of start-up that test builds keep, so a test can check the order in which the application
// puts its parts in place. Release builds record nothing.
namespace app::trace {

// Test builds: appends the line to the file named by ZEMLY_TEST_STARTUP_TRACE, when that is set.
void step(std::string_view what);

}  // namespace app::trace
