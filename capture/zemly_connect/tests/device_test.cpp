/*
 * Checks how the computer's name is cleaned up and where it is read from, and how keychain removal
 * failures are worded. These are direct calls on literal input and small temporary files.
 */
#include "capture/zemly_connect/connect.h"
#include "capture/zemly_connect/device.h"

#include "testing/support/temp_dir.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

namespace zemly_connect {
namespace {

TEST(ZemlyConnectDevice, NormalisesTheComputersName) {
  struct Case {
    std::string raw;
    std::string expected;
  };
  // Runs of blanks and controls become one space, and a name with nothing left gets the default.
  // The limit is 200 characters, not bytes: 199 x plus one é is kept whole at 201 bytes. In the
  // row ending in y, the cut falls right after the collapsed space, which is then dropped, leaving
  // 199.
  const std::vector<Case> cases = {
      {"  Ann's\tlaptop\n", "Ann's laptop"},
      {"", "A computer with Zemly"},
      {" \t\n", "A computer with Zemly"},
      {"a\x01" "b\xC2\x85" "c\xC2\xA0" "d", "a b c d"},  // controls and Unicode spaces
      {std::string(250, 'x'), std::string(200, 'x')},
      {std::string(199, 'x') + "  y", std::string(199, 'x')},
      {std::string(199, 'x') + "\xC3\xA9\xC3\xA9", std::string(199, 'x') + "\xC3\xA9"},
  };
  for (const auto& c : cases) EXPECT_EQ(device::device_name(c.raw), c.expected) << c.raw;
}

TEST(ZemlyConnectDevice, ReadsThePrettyNameElseTheHostName) {
  const zemly::testing::TempDir dir;
  // The file itself holds backslash-escaped quotes, which must come back unescaped.
  std::ofstream(dir / "quoted") << "CHASSIS=laptop\nPRETTY_HOSTNAME=\"Ann's \\\"Book\\\"\"\n";
  std::ofstream(dir / "plain") << "PRETTY_HOSTNAME=Studio\n";
  std::ofstream(dir / "empty") << "PRETTY_HOSTNAME=\n";
  EXPECT_EQ(device::computer_name(dir / "quoted"), "Ann's \"Book\"");
  EXPECT_EQ(device::computer_name(dir / "plain"), "Studio");
  char host[256] = {};
  // One byte is held back from the zeroed buffer, so the name stays terminated even if it is
  // truncated.
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  EXPECT_EQ(device::computer_name(dir / "empty"), host);
  EXPECT_EQ(device::computer_name(dir / "missing"), host);
}

// Four statuses count as refusals; -25291 stands for the rest.
TEST(ZemlyConnectRemoval, TellsRefusalsFromOtherFailures) {
  const std::string service = "com.vostrane.zemly.kest.login";
  EXPECT_EQ(remove_answer(-25308, service), "keychain-remove:refused:-25308:com.vostrane.zemly.kest.login");
  EXPECT_EQ(remove_answer(-128, service), "keychain-remove:refused:-128:com.vostrane.zemly.kest.login");
  EXPECT_EQ(remove_answer(-25293, service), "keychain-remove:refused:-25293:com.vostrane.zemly.kest.login");
  EXPECT_EQ(remove_answer(-25244, service), "keychain-remove:refused:-25244:com.vostrane.zemly.kest.login");
  EXPECT_EQ(remove_answer(-25291, service), "keychain-remove:other:-25291:com.vostrane.zemly.kest.login");
}

}  // namespace
}  // namespace zemly_connect
