/*
 * Checks that ShellState keeps two independent sets of module names, busy and unsaved. Setting one
 * replaces its whole content and leaves the other alone, while forget_page empties both.
 */
#include "capture/shell/state.h"

#include <gtest/gtest.h>

namespace shell {
namespace {

TEST(ShellState, StartsIdle) {
  ShellState state;
  EXPECT_FALSE(state.any_busy());
  EXPECT_TRUE(state.busy_modules().empty());
}

TEST(ShellState, ReplacesTheWholeSetAndCollapsesDuplicates) {
  ShellState state;
  state.set_busy({"capture", "capture"});
  EXPECT_TRUE(state.any_busy());
  EXPECT_EQ(state.busy_modules(), (std::vector<std::string>{"capture"}));

  state.set_busy({"upload", "capture"});
  // Passed as upload, capture but read back as capture, upload: the modules come back sorted, not
  // in the order of the call.
  EXPECT_EQ(state.busy_modules(), (std::vector<std::string>{"capture", "upload"}));

  state.set_busy({});
  EXPECT_FALSE(state.any_busy());
}

// The unsaved set stands beside the busy one; the page's end forgets both.
TEST(ShellState, UnsavedIsItsOwnSetAndThePagesEndForgetsBoth) {
  ShellState state;
  EXPECT_FALSE(state.any_unsaved());
  state.set_unsaved({"capture", "capture"});
  EXPECT_TRUE(state.any_unsaved());
  EXPECT_FALSE(state.any_busy());
  state.set_busy({"capture"});
  // Emptying the unsaved set must not touch the busy one.
  state.set_unsaved({});
  EXPECT_FALSE(state.any_unsaved());
  EXPECT_TRUE(state.any_busy());

  state.set_unsaved({"capture"});
  state.forget_page();
  EXPECT_FALSE(state.any_busy());
  EXPECT_FALSE(state.any_unsaved());
}

}  // namespace
}  // namespace shell
