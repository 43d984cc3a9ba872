/*
 * Offers the setup import to the router as two commands, one that previews the picked files and
 * one that saves them. Both handlers build Services from the app, turn the argument into SetupFile
 * values and pass the calling window along. The guards and the work are in setup_check and
 * save_blocking, whose refusal becomes the error reply.
 */
#include "capture/setup_import/commands.h"

#include "capture/ai/state.h"
#include "capture/calendar/commands.h"
#include "capture/calendar/state.h"
#include "capture/calendar/sync.h"
#include "capture/login/state.h"
#include "capture/setup_import/import.h"
#include "capture/shell/state.h"

namespace setup_import::commands {
namespace {

using router::Call;

// The callbacks hold their own copy of the app, not the reference, so they do not depend on the
// caller's object. They are matched to Services by position.
Services services_of(const webshell::App& app) {
  return {app.state<login::LoginState>(), app.state<ai::AiState>(),
          [app] { return app.state<shell::ShellState>().any_busy(); },
          [app] { calendar::sync::take_clients(app.state<calendar::CalendarState>()); },
          [app](const std::atomic<bool>& stop) {
            // A text returned here makes save_blocking give up before it replaces a file; stop is
            // the sign-in's cancel flag.
            return calendar::commands::disconnect_now(app.state<calendar::CalendarState>(), calendar::Provider::Google,
                                                      stop);
          }};
}

// The checked "files" argument: each an object with the texts "name" and "text".
std::vector<SetupFile> files_of(const Call& call) {
  std::vector<SetupFile> files;
  for (const auto& item : call.args.value("files")) {
    files.push_back({item.at("name").get<std::string>(), item.at("text").get<std::string>()});
  }
  return files;
}

}  // namespace

std::vector<router::Command> table() {
  using router::args::ArgType;
  using router::Runs;
  using router::Windows;
  return {
      {"setup_check", {{"files", ArgType::SetupFiles}}, Runs::AtOnce, Windows::MainForSetup,
       [](Call call, webshell::Reply reply) {
         const auto preview = setup_check(services_of(*call.context.app), call.request.window, files_of(call));
         if (!preview) return reply(webshell::Error{preview.error()});
         reply(preview->to_json());
       }},
      {"setup_save", {{"files", ArgType::SetupFiles}}, Runs::Blocking, Windows::MainForSetup,
       [](Call call, webshell::Reply reply) {
         // An exception from the save becomes an error reply, so the window is answered then too.
         try {
           const auto saved = save_blocking(services_of(*call.context.app), call.request.window, files_of(call));
           if (!saved) return reply(webshell::Error{saved.error()});
           reply(nullptr);
         } catch (const std::exception&) {
           reply(webshell::Error{"The import was interrupted"});
         }
       }},
  };
}

}  // namespace setup_import::commands
