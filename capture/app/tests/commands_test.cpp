/*
 * Compares the application's command table with two other accounts of it: a map written by hand
 * here and the TypeScript module checked in for the web UI. The first test walks the real table
 * and looks up each command in the map, then uses the counts to show that nothing is missing on
 * either side. The second generates the module text from the same table and compares it with the
 * file. Adding or changing a command therefore means editing the map, and its count, and
 * generating the file again.
 */
#include "capture/app/commands.h"
#include "capture/router/typescript.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace app::commands {
namespace {

using router::args::ArgType;
using router::Runs;
using router::Windows;

// The rows below fill this by position, so the order of the fields is part of how they are
// written: arguments, then threading, then windows.
struct Expected {
  std::vector<std::pair<std::string, ArgType>> args;
  Runs runs;
  Windows windows;
};

// The commands the web UI calls, written out independently of the table under test.
const std::map<std::string, Expected>& expected() {
  // Built once, on the first call. The test compares an iterator from one call of expected() with
  // end() from another, which is valid only because each call returns this same map.
  static const std::map<std::string, Expected> table = [] {
    const auto at_once = Runs::AtOnce;
    const auto task = Runs::Task;
    const auto blocking = Runs::Blocking;
    const auto any = Windows::Any;
    // Named rather than written as empty braces in the rows, as are the argument lists that
    // several commands share.
    const std::vector<std::pair<std::string, ArgType>> none;
    const std::vector<std::pair<std::string, ArgType>> update = {{"baseUrl", ArgType::Text}, {"token", ArgType::Text}};
    const std::vector<std::pair<std::string, ArgType>> provider = {{"provider", ArgType::Provider}};
    const std::vector<std::pair<std::string, ArgType>> req = {{"req", ArgType::RequestObject}};
    const std::vector<std::pair<std::string, ArgType>> req_values = {{"req", ArgType::RequestValues}};
    const std::vector<std::pair<std::string, ArgType>> files = {{"files", ArgType::SetupFiles}};
    const std::vector<std::pair<std::string, ArgType>> params = {{"params", ArgType::AnyJson}};
    // A std::map drops a repeated key without a word, so a name entered twice here would leave
    // fewer rows than the count the test asserts.
    std::map<std::string, Expected> t = {
        {"set_busy", {{{"modules", ArgType::TextList}}, at_once, any}},
        {"set_unsaved", {{{"modules", ArgType::TextList}}, at_once, any}},
        {"quit_app", {none, at_once, any}},
        {"hold_meeting", {{{"folder", ArgType::Text}}, blocking, any}},
        {"meeting_held_elsewhere", {{{"folder", ArgType::Text}}, blocking, any}},
        {"hold_draft", {none, blocking, any}},
        {"meeting_cut_off_here", {{{"folder", ArgType::Text}}, at_once, any}},
        {"panel_show", {none, at_once, any}},
        {"panel_hide", {none, at_once, any}},
        {"main_present", {none, at_once, any}},
        {"main_restore", {{{"wasVisible", ArgType::Bool}}, at_once, any}},
        {"hotkey_register", {none, at_once, any}},
        {"hotkey_unregister", {none, at_once, any}},
        {"check_update", {update, blocking, any}},
        {"apply_update", {update, blocking, any}},
        {"login_status_get", {none, at_once, any}},
        {"login_sign_in", {none, at_once, any}},
        {"login_cancel", {none, at_once, any}},
        {"login_sign_out", {none, at_once, any}},
        {"setup_check", {files, at_once, Windows::MainForSetup}},
        {"setup_save", {files, blocking, Windows::MainForSetup}},
        {"zemly_connect", {none, at_once, Windows::MainForConnect}},
        {"zemly_connect_cancel", {none, at_once, any}},
        {"zemly_connect_status_get", {none, blocking, Windows::MainForConnect}},
        {"zemly_disconnect", {none, blocking, Windows::MainForConnect}},
        {"zemly_account_get", {none, blocking, Windows::MainForAccount}},
        {"ai_status_get", {none, task, any}},
        {"ai_summarize", {req, blocking, any}},
        {"ai_describe_image", {req_values, blocking, any}},
        {"ai_live_start", {req, blocking, any}},
        {"ai_live_audio", {none, task, any}},
        {"ai_live_stop", {none, blocking, any}},
        {"detect_settings_get", {none, at_once, any}},
        {"detect_settings_set", {{{"enabled", ArgType::Bool}, {"askOtherApps", ArgType::Bool}}, at_once, any}},
        {"detect_unmute", {{{"key", ArgType::Text}}, at_once, any}},
        {"calendar_status_get", {none, at_once, any}},
        {"calendar_connect", {provider, at_once, any}},
        {"calendar_cancel_connect", {provider, at_once, any}},
        {"calendar_disconnect", {provider, at_once, any}},
        {"calendar_settings_set", {{{"promptEnabled", ArgType::Bool}, {"attachAttendees", ArgType::Bool}}, at_once, any}},
        {"calendar_linked_event", {{{"prefer", ArgType::OptionalText}, {"atStart", ArgType::Bool}}, at_once, any}},
        {"meeting_system_connect", {{{"channel", ArgType::Channel}, {"mic", ArgType::OptionalText}}, at_once, any}},
        {"meeting_system_disconnect", {none, at_once, any}},
        {"meeting_microphones", {none, blocking, any}},
        {"screenshot_take", {{{"origin", ArgType::Origin}}, blocking, any}},
        {"storage_sync_status", {none, task, any}},
        {"storage_sync_folder", {{{"folder", ArgType::Text}}, task, any}},
        {"storage_sync_sweep", {{{"exclude", ArgType::OptionalText}}, task, any}},
        {"index_status", {none, blocking, Windows::MainForIndex}},
        {"index_scan", {none, blocking, Windows::MainForIndex}},
        {"index_rebuild", {none, blocking, Windows::MainForIndex}},
        {"index_list", {{{"params", ArgType::OptionalJson}}, blocking, Windows::MainForIndex}},
        {"index_search", {params, blocking, Windows::MainForIndex}},
        {"index_meeting", {params, blocking, Windows::MainForIndex}},
        {"index_lines", {params, blocking, Windows::MainForIndex}},
        {"index_settings_get", {none, blocking, Windows::MainForIndex}},
        {"index_settings_set", {{{"enabled", ArgType::Bool}}, blocking, Windows::MainForIndex}},
        {"index_open_folder", {none, blocking, Windows::MainForIndex}},
    };
    return t;
  }();
  return table;
}

// Goes through the real table once. Each command must be in the map, must not repeat, and must
// agree with its row; the comparison of sizes at the end then catches a row that no command
// matched.
TEST(CommandTable, HoldsExactlyTheFiftyEightCommandsWithTheirArgumentsThreadingAndWindows) {
  const std::vector<router::Command> commands = table();
  // Checks the hand-written map itself first. A new command needs a new row and a new number here.
  ASSERT_EQ(expected().size(), 58u);
  std::set<std::string> seen;
  for (const router::Command& command : commands) {
    const std::string name(command.name);
    SCOPED_TRACE(name);
    // insert reports false in second when the name was already there, which is how a duplicate in
    // the table shows.
    EXPECT_TRUE(seen.insert(name).second) << "listed twice";
    const auto found = expected().find(name);
    // Ends the test here, because the lines below read through the iterator, which must not be
    // done at the end of the map.
    ASSERT_NE(found, expected().end()) << "not a command of the web UI";
    EXPECT_EQ(command.runs, found->second.runs);
    EXPECT_EQ(command.windows, found->second.windows);
    // Also fatal: the loop indexes the expected arguments by the length of the command's own list
    // and would run past a shorter one.
    ASSERT_EQ(command.args.size(), found->second.args.size());
    for (std::size_t i = 0; i < command.args.size(); ++i) {
      // Arguments are compared by position, so the same names in another order fail.
      EXPECT_EQ(command.args[i].name, found->second.args[i].first);
      EXPECT_EQ(command.args[i].type, found->second.args[i].second);
    }
    // An empty handler could be listed without trouble and would fail only when the command is
    // called.
    EXPECT_TRUE(command.handler) << "no handler";
  }
  // Each name in seen was found in the map, so equal sizes mean equal sets. With 57 commands in
  // the table, 57 and 58 would differ here even though each of them passed.
  EXPECT_EQ(seen.size(), expected().size());
}

// The web UI takes its command names and argument types from the checked-in generated file.
TEST(CommandTable, TheWebUiSeesTheSameNamesAndArguments) {
  // ZEMLY_COMMANDS_TS is the path of the checked-in file, given by the build. The file is read
  // whole and unchanged, since the comparison below is byte for byte.
  std::ifstream in(ZEMLY_COMMANDS_TS, std::ios::binary);
  ASSERT_TRUE(in) << "missing " << ZEMLY_COMMANDS_TS;
  std::stringstream checked_in;
  checked_in << in.rdbuf();
  const std::vector<router::Command> commands = table();
  // Even a difference in spacing or order fails, so the file has to come from the generator and
  // not from an edit by hand.
  EXPECT_EQ(checked_in.str(), router::typescript::module_text(commands))
      << ZEMLY_COMMANDS_TS << " differs from the command table: run `make commands`";
}

}  // namespace
}  // namespace app::commands
