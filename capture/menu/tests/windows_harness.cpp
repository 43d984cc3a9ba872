// capture-windows-harness: the application's menu, main window, side panel and hot-key on the real
// shell, without the web UI, for the window tests.
//
//   capture-windows-harness <application id>
//
// One command a line on stdin:
//
//   busy | idle | close-main | hotkey | unhotkey | panel-show | panel-hide | state | emit <event>
//
// Lines on stdout: "ready <main window id> <panel window id>", "event <name> <window, or * for all>",
// "answer <JSON>" for the commands, "state main=<0|1> panel=<0|1>".
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

#include "webshell/app.h"
#include "webshell/ext/extensions.h"
#include "webshell/gtk.h"

#include "capture/config/config.h"
#include "capture/hotkey/commands.h"
#include "capture/hotkey/state.h"
#include "capture/menu/menu.h"
#include "capture/panel/app_host.h"
#include "capture/panel/panel.h"
#include "capture/screenshot/slot.h"
#include "capture/shell/state.h"

// Xlib's macros come last.
#include <gdk/gdkx.h>

namespace {

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

void answer(const webshell::Response& response) {
  if (const auto* json = std::get_if<nlohmann::ordered_json>(&response)) {
    say("answer " + json->dump());
  } else if (const auto* error = std::get_if<webshell::Error>(&response)) {
    say("answer error " + error->value.dump());
  }
}

unsigned long xid(webshell::App app, std::string_view label) {
  return gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(webshell::gtk::window(app, label))));
}

void run_command(webshell::App app, const std::string& command) {
  auto& shell = app.state<shell::ShellState>();
  if (command == "busy") {
    shell.set_busy({"capture"});
  } else if (command == "idle") {
    shell.set_busy({});
  } else if (command == "unsaved") {
    shell.set_unsaved({"capture"});
  } else if (command == "saved") {
    shell.set_unsaved({});
  } else if (command == "close-main") {
    gtk_window_close(webshell::gtk::window(app, "main"));
  } else if (command == "hotkey") {
    answer(hotkey::commands::hotkey_register(app));
  } else if (command == "unhotkey") {
    answer(hotkey::commands::hotkey_unregister(app));
  } else if (command == "panel-show") {
    answer(panel::panel_show(app));
  } else if (command == "panel-hide") {
    answer(panel::panel_hide(app));
  } else if (command.starts_with("emit ")) {
    app.emit(command.substr(5), nullptr);
  } else if (command == "state") {
    panel::app_host::AppHost host(app);
    const auto main = host.windows().is_visible("main");
    const auto side = host.windows().is_visible("panel");
    say("state main=" + std::to_string(main.ok() && main.value()) + " panel=" + std::to_string(side.ok() && side.value()));
  } else {
    say("unknown command " + command);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    say("usage: capture-windows-harness <application id>");
    return 2;
  }
  webshell::Application application;
  const webshell::App app = application.app();
  app.manage(std::make_shared<shell::ShellState>());
  app.manage(std::make_shared<screenshot::slot::ScreenshotState>());
  app.manage(std::make_shared<hotkey::state::HotkeyState>());
  const auto extensions = webshell::ext::register_extensions(app, [](std::function<void()> job) { job(); });

  app.set_setup_hook([](webshell::App app) -> common::Result<void> {
    ZEMLY_TRY(menu::install(app));
    ZEMLY_TRY(panel::create(app));
    panel::listen(app);
    for (const char* event : {"menu:settings", "menu:quit", "main:hidden", "hotkey:screenshot"}) {
      app.listen(event, [](const webshell::Event& e) {
        say("event " + std::string(e.name) + " " + std::string(e.target.value_or("*")));
      });
    }
    return {};
  });
  app.add_window_event_hook(panel::on_window_event);

  webshell::Context context;
  context.info = {.id = argv[1], .name = "Zemly", .version = "1.2.3"};
  auto folders = webshell::ext::path::folders(context.info.id, webshell::ext::path::process_environment());
  if (!folders) {
    say("no folders: " + folders.error());
    return 1;
  }
  // The application's own main window, under the harness's own application id.
  context.windows = config::build(*folders).windows;
  extensions->configure({.capabilities = {}, .folders = *folders, .private_files = {}});

  // Commands arrive on stdin and run on the main thread, one after the other.
  std::thread([app] {
    for (std::string line; std::getline(std::cin, line);) app.post([app, line] { run_command(app, line); });
  }).detach();

  application.run(std::move(context), [](webshell::App app, const webshell::RunEvent& event) {
    if (event.kind == webshell::RunEvent::Kind::Ready) {
      say("ready " + std::to_string(xid(app, "main")) + " " + std::to_string(xid(app, "panel")));
    }
  });
}
