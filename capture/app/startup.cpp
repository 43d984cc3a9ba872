#include "capture/app/startup.h"

#include "capture/app/calendar_card.h"
#include "capture/app/commands.h"
#include "capture/app/trace.h"
#include "capture/app/ui_assets.h"
#include "capture/router/router.h"
#include "capture/router/runtime.h"

#include "capture/ai/live_commands.h"
#include "capture/ai/state.h"
#include "capture/calendar/app_host.h"
#include "capture/calendar/state.h"
#include "capture/calendar/sync.h"
#include "capture/config/config.h"
#include "capture/detect/detect.h"
#include "capture/detect/state.h"
#include "capture/hotkey/state.h"
#include "capture/index/index.h"
#include "capture/index/state.h"
#include "capture/login/app_host.h"
#include "capture/login/load.h"
#include "capture/login/state.h"
#include "capture/meeting_storage/state.h"
#include "capture/menu/menu.h"
#include "capture/panel/panel.h"
#include "capture/screenshot/slot.h"
#include "capture/screenshot/sweep.h"
#include "capture/shell/commands.h"
#include "capture/shell/meeting_locks.h"
#include "capture/shell/state.h"
#include "capture/shell/update.h"
#include "capture/system_audio/commands.h"
#include "capture-core/system_audio/state.h"
#include "capture/zemly_connect/state.h"

#include "webshell/app.h"
#include "webshell/ext/extensions.h"

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

namespace app::startup {
namespace {

template <class T>
void manage(const webshell::App& app, std::string_view name) {
  app.manage(std::make_shared<T>());
  trace::step("state " + std::string(name));
}

// The managed state of every subsystem, one instance per type, in a fixed order.
void manage_states(const webshell::App& app) {
  manage<capture_core::system_audio::SystemAudioState>(app, "system_audio");
  manage<shell::ShellState>(app, "shell");
  app.manage(std::make_shared<shell::MeetingLocks>(config::app_data_folder(app).value_or(std::filesystem::path()) / "meeting-locks"));
  trace::step("state meeting locks");
  manage<detect::DetectState>(app, "detect");
  app.manage(std::make_shared<calendar::CalendarState>(std::make_shared<calendar::AppHost>(app)));
  trace::step("state calendar");
  app.manage(std::make_shared<login::LoginState>(std::make_shared<login::AppHost>(app)));
  trace::step("state login");
  manage<ai::AiState>(app, "ai");
  manage<zemly_connect::ConnectState>(app, "zemly_connect");
  manage<meeting_storage::StorageState>(app, "meeting_storage");
  manage<screenshot::slot::ScreenshotState>(app, "screenshot");
  manage<hotkey::state::HotkeyState>(app, "hotkey");
  manage<capture::index::IndexState>(app, "index");
}

// Runs once the loop is ready and the main window exists. Steps that answer an error end start-up;
// the later steps report their own failures and never stop it.
common::Result<void> setup(webshell::App app) {
  trace::step("setup menu");
  ZEMLY_TRY(menu::install(app));
  trace::step("setup panel");
  ZEMLY_TRY(panel::create(app));
  trace::step("setup detect");
  app.state<detect::DetectState>().calendar = std::make_shared<CalendarCard>(app.state<calendar::CalendarState>());
  ZEMLY_TRY(detect::start(app, panel::show_main));
  trace::step("setup calendar");
  auto& calendar = app.state<calendar::CalendarState>();
  calendar::sync::start(calendar);
  // The sign-in's status changes once its keyring work is done: an unlock it asked for (at start, or
  // for a sign-out) opened the calendar's saved connection too.
  app.listen("login:status", [&calendar](const webshell::Event&) { calendar::sync::read_again(calendar); });
  trace::step("setup login");
  login::load::start(app.state<login::LoginState>());
  trace::step("setup screenshot sweep");
  screenshot::sweep_temp(app.state<config::AppConfig>().folders.app_data);
  trace::step("setup index");
  capture::index::start(app);
  trace::step("setup panel listeners");
  panel::listen(app);
  return {};
}

void on_run_event(webshell::App app, const webshell::RunEvent& event) {
  switch (event.kind) {
    case webshell::RunEvent::Kind::Ready:
      // Said before the program that started this one hears that it is up.
      shell::confirm_update();
      trace::step("ready");
      break;
    case webshell::RunEvent::Kind::Reopen:
      trace::step("reopen");
      panel::show_main(app);
      break;
    case webshell::RunEvent::Kind::Exit:
      trace::step("exit " + std::to_string(event.exit_code));
      capture::index::stop(app);
      break;
  }
}

#if ZEMLY_TEST_BUILD
// Lets the start-up test send one command (ZEMLY_TEST_COMMAND, with the JSON body
// ZEMLY_TEST_COMMAND_BODY) through the router as window "main" once the application is up, and
// records the answer.
void send_test_command(const router::Router& router) {
  const char* command = std::getenv("ZEMLY_TEST_COMMAND");
  if (!command) return;
  webshell::Request request;
  request.command = command;
  request.window = "main";
  const char* body = std::getenv("ZEMLY_TEST_COMMAND_BODY");
  request.body = body ? body : "{}";
  router.handle(std::move(request), [](webshell::Response response) {
    if (const auto* value = std::get_if<nlohmann::ordered_json>(&response)) trace::step("answer " + value->dump());
    if (const auto* error = std::get_if<webshell::Error>(&response)) trace::step("failure " + error->value.dump());
  });
}
#endif

// The configuration, built once and kept as managed state, with the extensions given their
// permissions and folders from it.
webshell::Context build_context(const webshell::App& app, webshell::ext::Extensions& extensions) {
#if ZEMLY_TEST_BUILD
  if (std::getenv("ZEMLY_TEST_FAIL_CONTEXT")) throw std::runtime_error("the test asked the context to fail");
#endif
  auto built = config::build_from_environment();
  if (!built) throw std::runtime_error(built.error());
  const auto config = std::make_shared<config::AppConfig>(std::move(*built));
  app.manage(config);
  extensions.configure({config->capabilities, config->folders, config->setup_files});
  webshell::Context context;
  context.info = config->info;
  context.windows = config->windows;
  context.assets = ui_assets();
  return context;
}

}  // namespace

void run() {
  // Before the application takes its name on the bus: an update left half-way is rolled back first.
  shell::settle_update();
  webshell::Application application;
  const webshell::App app = application.app();
  // Lives as long as the process: the loop ends the process from inside run(), so this frame never
  // unwinds.
  router::runtime::Runtime runtime;

  manage_states(app);

  // The side panel's window kind needs no extension here: the panel module makes its GTK window
  // itself. Update checks and installs are commands of the router. The extensions' blocking work
  // (files, network, child processes) runs on the runtime's blocking pool; native code reaches the
  // settings stores ("panel.json") through their managed state.
  const auto extensions =
      webshell::ext::register_extensions(app, [&runtime](std::function<void()> job) { runtime.spawn_blocking(std::move(job)); });
  trace::step("extensions clipboard fs opener http store app path");

  app.set_setup_hook(setup);
  trace::step("hook setup");
  // A meeting that runs, or writes that wait for the disk, keep the application going when a window
  // fails as it starts; it starts again once they are done.
  app.set_work_check([app] {
    const auto& shell = app.state<shell::ShellState>();
    return shell.any_busy() || shell.any_unsaved();
  });
  app.add_window_event_hook(panel::on_window_event);
  trace::step("hook panel window events");
  app.add_window_event_hook(detect::on_window_event);
  trace::step("hook detect window events");
  app.add_window_event_hook(system_audio::commands::on_window_event);
  trace::step("hook system audio window events");
  app.add_window_event_hook(shell::commands::on_window_event);
  trace::step("hook meetings cut off by the main page's end");
  app.add_window_event_hook(
      [&runtime](webshell::App app, webshell::WindowEvent& event) { ai::commands::on_window_event(app, event, runtime); });
  trace::step("hook live text window events");
  const auto router = std::make_shared<const router::Router>(commands::table(), router::Context{app, &runtime});
  app.set_command_handler([router](webshell::Request request, webshell::Reply reply) {
    router->handle(std::move(request), std::move(reply));
  });
  trace::step("hook commands");

  webshell::Context context = webshell::build_context([&app, &extensions] { return build_context(app, *extensions); });
  trace::step("context");
  application.run(std::move(context), [router](webshell::App app, const webshell::RunEvent& event) {
    on_run_event(app, event);
#if ZEMLY_TEST_BUILD
    if (event.kind == webshell::RunEvent::Kind::Ready) send_test_command(*router);
#endif
  });
}

}  // namespace app::startup
