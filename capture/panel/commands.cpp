/*
 * Ties the names of the panel and main-window commands to the functions that do the work, handing
 * each function's result straight to the reply.
 */
#include "capture/panel/commands.h"

#include "capture/panel/panel.h"

namespace panel::commands {

using router::Call;
using router::Runs;
using router::Windows;

// Only main_restore reads an argument, and its name must match the one declared beside it.
std::vector<router::Command> table() {
  return {
      {"panel_show", {}, Runs::AtOnce, Windows::Any, [](Call c, webshell::Reply r) { r(panel_show(*c.context.app)); }},
      {"panel_hide", {}, Runs::AtOnce, Windows::Any, [](Call c, webshell::Reply r) { r(panel_hide(*c.context.app)); }},
      {"main_present", {}, Runs::AtOnce, Windows::Any, [](Call c, webshell::Reply r) { r(main_present(*c.context.app)); }},
      {"main_restore", {{"wasVisible", router::args::ArgType::Bool}}, Runs::AtOnce, Windows::Any,
       [](Call c, webshell::Reply r) { r(main_restore(*c.context.app, c.args.flag("wasVisible"))); }},
  };
}

}  // namespace panel::commands
