/*
 * Joins the modules' command tables into one flat list, which start-up gives to the router and the
 * TypeScript writer turns into the web UI's view, so a table added here reaches both. Functions
 * that one module needs from another are passed in here: the shell gets the panel's show_main and
 * the index's during_install, and screenshots get the panel's screenshot_aside.
 */
#include "capture/app/commands.h"

#include "capture/ai/commands.h"
#include "capture/calendar/commands.h"
#include "capture/detect/commands.h"
#include "capture/hotkey/commands.h"
#include "capture/index/commands.h"
#include "capture/index/during_install.h"
#include "capture/login/commands.h"
#include "capture/meeting_storage/commands.h"
#include "capture/panel/commands.h"
#include "capture/panel/panel.h"
#include "capture/panel/screenshot_aside.h"
#include "capture/screenshot/commands.h"
#include "capture/setup_import/commands.h"
#include "capture/shell/commands.h"
#include "capture/system_audio/commands.h"
#include "capture/zemly_connect/commands.h"

#include <iterator>

namespace app::commands {

// A module with commands adds its table here.
std::vector<router::Command> table() {
  const std::vector<router::Command> tables[] = {
      shell::commands::table({.show_main = panel::show_main, .during_install = capture::index::during_install}),
      panel::commands::table(),
      hotkey::commands::table(),
      login::commands::table(),
      ai::commands::table(),
      setup_import::commands::table(),
      zemly_connect::commands::table(),
      detect::commands::table(),
      calendar::commands::table(),
      system_audio::commands::table(),
      meeting_storage::commands::table(),
      capture::index::commands::table(),
      screenshot::commands::table(panel::screenshot_aside),
  };
  std::vector<router::Command> all;
  // Commands are copied in array order, keeping each table's own order; an empty table adds
  // nothing, and entries with equal names would both stay.
  for (const auto& table : tables) all.insert(all.end(), table.begin(), table.end());
  return all;
}

}  // namespace app::commands
