#include "capture/shell/meeting_locks.h"
#include "testing/support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

namespace shell {
namespace {

// Whether a child process (another Zemly, as far as locks go) sees the meeting held elsewhere.
bool held_in_another_process(const std::filesystem::path& folder, const std::string& meeting) {
  const pid_t child = ::fork();
  if (child == 0) {
    const MeetingLocks other(folder);
    const auto held = other.held_elsewhere(meeting);
    ::_exit(held && *held ? 1 : 0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 1;
}

// Whether a child process takes the draft; its lock goes with it when it exits.
bool draft_taken_in_another_process(const std::filesystem::path& folder) {
  const pid_t child = ::fork();
  if (child == 0) {
    MeetingLocks other(folder);
    const auto taken = other.hold_draft();
    ::_exit(taken && *taken ? 1 : 0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 1;
}

TEST(MeetingLocks, TheDraftIsHeldByOneProcessUntilItEnds) {
  const zemly::testing::TempDir temp("zemly-locks");
  const auto folder = temp.path() / "meeting-locks";
  EXPECT_TRUE(draft_taken_in_another_process(folder));  // and let go as that process ended
  MeetingLocks locks(folder);
  ASSERT_EQ(locks.hold_draft().value(), true);
  EXPECT_EQ(locks.hold_draft().value(), true);  // this process's already
  EXPECT_FALSE(draft_taken_in_another_process(folder));
  EXPECT_EQ(locks.held_elsewhere("notes-draft").value(), false);  // no meeting's lock
  EXPECT_FALSE(MeetingLocks("relative").hold_draft());
}

TEST(MeetingLocks, AMeetingHeldByOneProcessIsHeldElsewhereForAnotherOnly) {
  const zemly::testing::TempDir temp("zemly-locks");
  const auto folder = temp.path() / "meeting-locks";
  MeetingLocks locks(folder);
  EXPECT_FALSE(held_in_another_process(folder, "weekly_2026-03-05_090407"));
  ASSERT_TRUE(locks.hold("weekly_2026-03-05_090407"));
  EXPECT_EQ(locks.held_elsewhere("weekly_2026-03-05_090407").value(), false);  // this process's own
  EXPECT_TRUE(held_in_another_process(folder, "weekly_2026-03-05_090407"));
  EXPECT_FALSE(held_in_another_process(folder, "other_2026-03-05_100000"));
  for (const std::string bad : {"", ".", "..", "a/b"}) EXPECT_FALSE(locks.hold(bad)) << bad;
  EXPECT_FALSE(MeetingLocks("relative").hold("weekly"));
}

TEST(MeetingLocks, AMeetingIsCutOffHereByTheFirstEndOfTheMainPageAfterItWasHeld) {
  const zemly::testing::TempDir temp("zemly-locks");
  MeetingLocks locks(temp.path() / "meeting-locks");
  using std::chrono::seconds;
  const auto before = MeetingLocks::Clock::now() - seconds(60);
  locks.main_page_ended(before);  // an end before the meeting went live ended another meeting
  ASSERT_TRUE(locks.hold("weekly_2026-03-05_090407"));
  EXPECT_EQ(locks.cut_off_here("weekly_2026-03-05_090407").value(), std::nullopt);  // still running
  const auto first = MeetingLocks::Clock::now() + seconds(1);
  locks.main_page_ended(first);
  locks.main_page_ended(first + seconds(30));  // the page loaded again ended too: the meeting had ended already
  EXPECT_EQ(locks.cut_off_here("weekly_2026-03-05_090407").value(), first);
  EXPECT_EQ(locks.cut_off_here("other_2026-03-05_100000").value(), std::nullopt);  // not this process's meeting
  EXPECT_FALSE(locks.cut_off_here("a/b"));
}

}  // namespace
}  // namespace shell
