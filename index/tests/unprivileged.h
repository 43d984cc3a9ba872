#pragma once

// Permission failures cannot be made as root, who reads everything. A test that needs them calls
// `run_unprivileged` first: as root it runs this same test again as the user nobody (through
// setpriv) and reports that run's outcome; as any other user it answers false and the test goes on.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace testing_support {

inline bool run_unprivileged() {
  if (::geteuid() != 0) return false;
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string filter = std::string(info->test_suite_name()) + "." + info->name();
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string command = "setpriv --reuid=65534 --regid=65534 --clear-groups '" + self + "' --gtest_filter='" +
                        filter + "' > /dev/null";
  int status = std::system(command.c_str());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "unprivileged run of " << filter << " failed";
  return true;
}

}  // namespace testing_support
