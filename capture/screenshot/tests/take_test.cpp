/*
 * Runs take against shell scripts that play the screenshot tool, and aside_while against a fake
 * that logs the window steps. The fixture shares one ScreenshotState among its helpers: its slot
 * shows whether a request let go, and its counter decides whether the fake carries out a step.
 * Expected step lists therefore check both which steps ran and in what order, with the pause and
 * the tool logged into the same list. The last test checks the form of the answers alone.
 */
#include "capture/screenshot/take.h"

#include "testing/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace screenshot::take {
namespace {

using namespace std::chrono_literals;
using aside::MainWindow;
using aside::Mode;
using outcome::Origin;
using outcome::Word;
namespace fs = std::filesystem;

// Records the window steps; the panel-hide counter can be raised from inside a step.
struct FakeAside final : aside::Aside {
  bool panel = false;
  MainWindow main;
  // Null until the Take fixture points it at its state's counter; the conditional steps read
  // through it, so it must be set before they run.
  std::atomic<std::uint64_t>* counter = nullptr;
  std::vector<std::string> steps;

  bool unchanged(std::uint64_t token) { return counter->load() == token; }
  bool panel_visible() override { return panel; }
  MainWindow main_window() override { return main; }
  bool hide_panel_if(std::uint64_t token) override { return record("hide panel", unchanged(token)); }
  bool hide_main_if(std::uint64_t token, Mode mode) override {
    // Keep is logged and succeeds like the other modes, so aside_while treats the main window as
    // put aside and still pauses.
    return record(mode == Mode::Hide ? "hide main" : mode == Mode::Minimize ? "minimize main" : "keep main",
                  unchanged(token));
  }
  bool restore_main_quietly_if(std::uint64_t token, Mode) override { return record("main to front", unchanged(token)); }
  void show_main() override { steps.push_back("show and focus main"); }
  bool show_panel_if(std::uint64_t token) override { return record("show panel", unchanged(token)); }

  // The result goes back to the caller as the step's own answer. With a changed counter, hiding
  // the panel logs "hide panel (skipped)" and returns false, so aside_while will not try to show
  // it again.
  bool record(const std::string& step, bool done) {
    steps.push_back(done ? step : step + " (skipped)");
    return done;
  }
};

struct FakePermission final : tool::ScreenPermission {
  bool granted = true;
  // Counts the times the user would have been asked, which must happen only after a refused
  // preflight.
  int requests = 0;
  bool preflight() override { return granted; }
  void request() override { ++requests; }
};

class Take : public ::testing::Test {
 protected:
  // Ties the fake to the same counter that take passes to aside_while, so raising it in a test
  // affects both.
  Take() { aside_.counter = &state_.aside_generation; }

  // A stand-in for the tool: a shell script given the tool's arguments ("-s", "-o", FILE).
  fs::path script(const std::string& body) {
    const fs::path path = dir_ / "tool.sh";
    // The stream is a temporary that closes at the end of this statement; Linux refuses to execute
    // a file that is still open for writing.
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(path, fs::perms::owner_all);
    return path;
  }

  // With aside_ left at its defaults no window is on screen, so a run logs no steps and no pause.
  outcome::Outcome run(Origin origin, const fs::path& program, std::chrono::milliseconds limit = 10s) {
    Parts parts{.runner = runner_,
                .permission = permission_,
                .aside = aside_,
                .pause = [this](std::chrono::milliseconds wait) {
                  aside_.steps.push_back("wait " + std::to_string(wait.count()) + " ms");
                },
                .program = program,
                .temp = temp(),
                .limit = limit};
    return take(state_, origin, parts);
  }
  fs::path temp() const { return dir_ / "screenshot-tmp"; }

  zemly::testing::TempDir dir_{"screenshot-take"};
  slot::ScreenshotState state_;
  tool::ProcessRunner runner_;
  FakePermission permission_;
  FakeAside aside_;
};

// The 8 signature bytes and 4 more, so a result of 12 bytes must come back unchanged.
const std::string kPng = "\x89PNG\r\n\x1a\nrest";

TEST_F(Take, ToolOutcomes) {
  struct Case {
    const char* name;
    std::string body;
    std::chrono::milliseconds limit;
    outcome::Outcome expected;
  };
  // In the scripts "$3" is the output file, after "-s" and "-o". printf takes octal, so \211 and
  // \032 are the bytes 0x89 and 0x1a of kPng. The "too short" body stops after 4 of the 8
  // signature bytes. exec makes sleep replace the shell, so the process that meets the 300 ms
  // limit is the sleeping one itself and not its parent.
  const Case cases[] = {
      {"picture", "printf '\\211PNG\\r\\n\\032\\nrest' > \"$3\"", 10s, outcome::Png{kPng}},
      {"escape", "exit 1", 10s, Word::Cancelled},
      {"not a png", "echo hello > \"$3\"", 10s, Word::Unavailable},
      {"too short", "printf '\\211PNG' > \"$3\"", 10s, Word::Unavailable},
      {"hangs", "exec sleep 60", 300ms, Word::Timeout},
  };
  for (const auto& c : cases) {
    const auto got = run(Origin::Shortcut, script(c.body), c.limit);
    // Must stop on a mismatch: the std::get on the expected word below would throw if the two held
    // different forms.
    ASSERT_EQ(got.index(), c.expected.index()) << c.name;
    if (const auto* png = std::get_if<outcome::Png>(&got)) {
      EXPECT_EQ(png->bytes, kPng) << c.name;
    }
    if (const auto* word = std::get_if<Word>(&got)) {
      EXPECT_EQ(*word, std::get<Word>(c.expected)) << c.name;
    }
    EXPECT_TRUE(fs::is_empty(temp())) << c.name;  // the file is gone on every path
    EXPECT_EQ(fs::status(temp()).permissions() & fs::perms::all, fs::perms::owner_all);
    // The guard is a temporary that dies with this statement, so the check does not keep the slot
    // from the next round.
    EXPECT_TRUE(state_.begin()) << c.name << ": the slot is free again";
  }
  // A program that does not exist gives a word too, not an exception.
  EXPECT_EQ(std::get<Word>(run(Origin::Main, dir_ / "no-such-tool")), Word::Unavailable);
}

TEST_F(Take, OneAtATimeAndDeniedFreesTheSlot) {
  {
    // Holds the slot until the end of the block, so the run inside is turned away before its
    // script starts.
    auto running = state_.begin();
    EXPECT_EQ(std::get<Word>(run(Origin::Main, script("exit 0"))), Word::Cancelled);
  }
  permission_.granted = false;
  EXPECT_EQ(std::get<Word>(run(Origin::Main, script("exit 0"))), Word::Denied);
  EXPECT_EQ(permission_.requests, 1);
  // Neither the busy request nor the denied one may move a window.
  EXPECT_TRUE(aside_.steps.empty());
  EXPECT_TRUE(state_.begin());
}

TEST_F(Take, WindowsPutAsideAndBroughtBack) {
  struct Case {
    const char* name;
    Origin origin;
    bool panel;
    MainWindow main;
    std::vector<std::string> steps;
  };
  // The values are visible, minimized, on_active_space and focused, in that order.
  const MainWindow on_screen{true, false, true, false};
  const MainWindow focused{true, false, true, true};
  // Main is minimised only when its own button was used while it had the focus, and a window that
  // had the focus gets it back. The last two rows expect just "tool": with nothing hidden there is
  // no pause and nothing to bring back.
  const Case cases[] = {
      {"from the panel", Origin::Panel, true, on_screen,
       {"hide panel", "hide main", "wait 200 ms", "tool", "main to front", "show panel"}},
      {"from the main window's button with focus", Origin::Main, false, focused,
       {"minimize main", "wait 200 ms", "tool", "show and focus main"}},
      {"from the main window's button without focus", Origin::Main, false, on_screen,
       {"keep main", "wait 200 ms", "tool", "main to front"}},
      {"nothing on screen", Origin::Shortcut, false, MainWindow{true, true, true, false}, {"tool"}},
      {"main window on another workspace", Origin::Shortcut, false, MainWindow{true, false, false, false}, {"tool"}},
  };
  for (const auto& c : cases) {
    aside_.panel = c.panel;
    aside_.main = c.main;
    // The fake is shared by all rows, so the log must start empty for each.
    aside_.steps.clear();
    const auto got = aside::aside_while(
        aside_, state_.aside_generation, c.origin,
        [this](std::chrono::milliseconds wait) { aside_.steps.push_back("wait " + std::to_string(wait.count()) + " ms"); },
        [this] {
          aside_.steps.push_back("tool");
          return outcome::Outcome(Word::Cancelled);
        });
    EXPECT_EQ(std::get<Word>(got), Word::Cancelled);
    EXPECT_EQ(aside_.steps, c.steps) << c.name;
  }
}

TEST_F(Take, APanelHiddenMeanwhileStaysHiddenAndMainComesBackWithFocus) {
  aside_.panel = true;
  aside_.main = MainWindow{true, false, true, false};
  const auto capture = [this]() -> outcome::Outcome {
    // Moves the counter from 0 to 1 while the token read at the start is still 0.
    state_.aside_generation += 1;  // the UI hid the panel while the user chose a region
    throw std::runtime_error("tool broke");
  };
  EXPECT_THROW(aside::aside_while(aside_, state_.aside_generation, Origin::Panel, [](auto) {}, capture),
               std::runtime_error);
  // The steps are complete although the capture threw, so the windows come back before the
  // exception is passed on. A refused attempt would have logged "show panel (skipped)"; its
  // absence shows the panel was not asked for at all.
  EXPECT_EQ(aside_.steps, (std::vector<std::string>{"hide panel", "hide main", "show and focus main"}));
}

TEST(Answer, Forms) {
  EXPECT_EQ(std::get<nlohmann::ordered_json>(outcome::answer(Word::NoImage)).dump(), R"({"outcome":"noImage"})");
  EXPECT_EQ(std::get<webshell::Bytes>(outcome::answer(outcome::Png{kPng})).data, kPng);
  const auto rgba = std::get<webshell::Bytes>(outcome::answer(outcome::Rgba{1, 2, std::string(8, 'x')})).data;
  // The explicit length 12 is needed because the literal holds zero bytes, at which a plain C
  // string would end: 4 letters, width 1 and height 2 in 4 bytes each, then 1 * 2 * 4 = 8 pixel
  // bytes.
  EXPECT_EQ(rgba, std::string("RGBA\x01\0\0\0\x02\0\0\0", 12) + std::string(8, 'x'));
}

}  // namespace
}  // namespace screenshot::take
