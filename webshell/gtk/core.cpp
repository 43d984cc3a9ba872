#include "gtk/core.h"

#include <glib-unix.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "bridge/private_folder.h"
#include "gtk/automation.h"
#include "gtk/scheme.h"
#include "gtk/windows.h"

namespace webshell::detail {

namespace {

gboolean drain_queue(gpointer data) {
  static_cast<Core*>(data)->queue.drain();
  return G_SOURCE_REMOVE;
}

gboolean on_signal(gpointer data) {
  static_cast<Core*>(data)->exit(0);
  return G_SOURCE_CONTINUE;
}

std::filesystem::path data_folder(const Context& context) {
  if (!context.data_dir.empty()) {
    return context.data_dir;
  }
  return std::filesystem::path(g_get_user_data_dir()) / context.info.id / "webview";
}

// The program's path as it started. A restart runs this path rather than /proc/self/exe: after an
// update has replaced the installed program, /proc/self/exe still names the old, deleted file.
std::string program_path() {
  std::error_code error;
  const auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string("/proc/self/exe") : path.string();
}

// Starts the program again in place of the process, with its own arguments.
void exec_self(const std::string& program) {
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  std::string cmdline((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  for (std::size_t start = 0; start < cmdline.size();) {
    std::size_t end = cmdline.find('\0', start);
    if (end == std::string::npos) end = cmdline.size();
    args.push_back(cmdline.substr(start, end - start));
    start = end + 1;
  }
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  ::execv(program.c_str(), argv.data());
  std::fprintf(stderr, "webshell: could not start the application again: %s\n", std::strerror(errno));
}

}  // namespace

[[noreturn]] void fatal(const std::string& message) {
  std::fprintf(stderr, "webshell: %s\n", message.c_str());
  std::abort();
}

[[noreturn]] void stop_start_up(const std::string& message, int status) {
  std::fprintf(stderr, "webshell: %s\n", message.c_str());
  std::exit(status);
}

Core::Core()
    : queue([this] { g_idle_add_full(G_PRIORITY_DEFAULT, &drain_queue, this, nullptr); }),
      bus([this](const std::string& window) { wake(window); }),
      main_thread_(std::this_thread::get_id()),
      program_(program_path()) {}

Core::~Core() {
  // A drain still scheduled would run on a core that is gone.
  while (g_idle_remove_by_data(this)) {
  }
}

void Core::exit(int code, std::optional<std::function<void()>> restart) {
  {
    std::lock_guard lock(exit_mutex_);
    exit_code_ = code;
    if (restart) restart_ = std::move(restart);
  }
  queue.post([this] { g_application_quit(G_APPLICATION(gtk_app)); });
}

void Core::wake(const std::string& window) {
  queue.post([this, window] {
    if (WindowSlot* found = slot(window)) {
      flush(*found);
    }
  });
}

WindowSlot* Core::slot(std::string_view label) {
  auto found = windows.find(label);
  return found == windows.end() ? nullptr : found->second.get();
}

WindowSlot* Core::slot_of(WebKitWebView* view) {
  for (auto& [label, slot] : windows) {
    if (slot->view == view) return slot.get();
  }
  return nullptr;
}

void Core::flush(WindowSlot& slot) {
  if (!slot.poll) {
    return;
  }
  auto frames = bus.take(slot.label);
  if (!frames.empty()) {
    gtk::Scheme::answer_poll(std::move(slot.poll), gtk::Scheme::send_apart(slot, std::move(frames)));
  }
}

void Core::window_event(WindowSlot& slot, WindowEvent::Kind kind, bool* prevent_close) {
  WindowEvent event{slot.label, kind};
  for (const auto& hook : window_hooks) {
    hook(app(), event);
  }
  if (prevent_close) {
    *prevent_close = event.prevent_close;
  }
}

void Core::forget_window(WindowSlot& slot) {
  std::string label = slot.label;
  if (slot.poll) {
    gtk::Scheme::answer_poll(std::move(slot.poll), {});
  }
  bus.page_changed(label, 0);
  window_event(slot, WindowEvent::Kind::Destroyed);
  windows.erase(label);
}

void Core::activate() {
  if (!started_) {
    started_ = true;
    ready();
    return;
  }
  RunEvent reopen{RunEvent::Kind::Reopen};
  for (auto& [label, slot] : windows) {
    reopen.has_visible_windows = reopen.has_visible_windows || gtk_widget_get_visible(GTK_WIDGET(slot->window));
  }
  on_run_event_(app(), reopen);
}

void Core::ready() {
  const auto folder = data_folder(context);
  const auto cache = std::filesystem::path(g_get_user_cache_dir()) / context.info.id / "webview";
  for (const auto& own : {folder, cache}) {
    if (auto made = bridge::make_private_folder(own); !made) {
      std::fprintf(stderr, "webshell: the web views' folder is not private: %s\n", made.error().c_str());
    }
  }
  gtk::GObjectPtr<WebKitWebsiteDataManager> data(webkit_website_data_manager_new(
      "base-data-directory", folder.c_str(), "base-cache-directory", cache.c_str(), nullptr));
  web_context.reset(webkit_web_context_new_with_website_data_manager(data.get()));
  scheme_ = std::make_unique<gtk::Scheme>(*this, web_context.get());
  gtk::allow_automation(*this, web_context.get());

  for (const auto& window : context.windows) {
    if (auto created = gtk::create_window(*this, window); !created) {
      stop_start_up("the window \"" + window.label + "\" could not be created: " + created.error(), 1);
    }
  }
  if (setup) {
    if (auto done = setup(app()); !done) {
      stop_start_up("start-up failed: " + done.error(), 1);
    }
  }
  on_run_event_(app(), RunEvent{RunEvent::Kind::Ready});
}

void Core::run(Context built, RunEventHandler on_run_event) {
  std::signal(SIGPIPE, SIG_IGN);
  context = std::move(built);
  on_run_event_ = std::move(on_run_event);
  states.freeze();

  gtk_app = gtk_application_new(context.info.id.c_str(), G_APPLICATION_DEFAULT_FLAGS);
  g_signal_connect_swapped(gtk_app, "activate", G_CALLBACK(+[](Core* core) { core->activate(); }), this);
  g_unix_signal_add(SIGTERM, &on_signal, this);
  g_unix_signal_add(SIGINT, &on_signal, this);
  int status = g_application_run(G_APPLICATION(gtk_app), 0, nullptr);

  if (!started_) {
    // Another instance runs: it was asked to come forward, and this one has nothing to do.
    std::exit(status);
  }
  int code = 0;
  std::optional<std::function<void()>> restart;
  {
    std::lock_guard lock(exit_mutex_);
    code = exit_code_;
    restart = std::move(restart_);
  }
  on_run_event_(app(), RunEvent{RunEvent::Kind::Exit, false, code});
  queue.close();
  std::fflush(stdout);
  if (restart) {
    exec_self(program_);
    // Still here: the program did not start, and the restart that was asked for has failed.
    if (*restart) (*restart)();
    std::exit(1);
  }
  std::exit(code);
}

}  // namespace webshell::detail
