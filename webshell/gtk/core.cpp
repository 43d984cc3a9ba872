#include "gtk/core.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string_view>
#include <utility>

#include "bridge/private_folder.h"
#include "bridge/shared_file.h"
#include "gtk/automation.h"
#include "gtk/scheme.h"
#include "gtk/windows.h"

extern char** environ;

namespace webshell::detail {

namespace {

// Names, in the environment of a program started again, the descriptor on which it says it is up.
constexpr char kStartedFd[] = "WEBSHELL_STARTED_FD";
// Names, in the environment of a program started after a failed restart, the note of its fallback.
constexpr char kFailedRestart[] = "WEBSHELL_FAILED_RESTART";
// Set in the environment of a program started again because the web engine ended the one before.
constexpr char kEngineEnded[] = "WEBSHELL_ENGINE_ENDED";

gboolean drain_queue(gpointer data) {
  static_cast<Core*>(data)->queue.drain();
  return G_SOURCE_REMOVE;
}

gboolean on_signal(gpointer data) {
  static_cast<Core*>(data)->exit(0);
  return G_SOURCE_CONTINUE;
}

// WebKitGTK learns the id of each web process it starts from the process itself, over a socket, as
// the process starts. When the process dies before it has said it (killed at that moment, or crashed
// while loading its libraries), WebKit does not fail that one process: it ends the whole application
// with this fatal error (GLib aborts once the handlers have run).
bool engine_lost_a_starting_process(GLogLevelFlags level, const GLogField* fields, gsize count) {
  if (!(level & G_LOG_LEVEL_ERROR)) return false;
  for (gsize n = 0; n < count; ++n) {
    if (std::string_view(fields[n].key) != "MESSAGE" || fields[n].value == nullptr) continue;
    const auto* text = static_cast<const char*>(fields[n].value);
    const std::string_view message =
        fields[n].length < 0 ? std::string_view(text) : std::string_view(text, fields[n].length);
    return message.starts_with("readPIDFromPeer:");
  }
  return false;
}

// Every GLib message of the process passes here (WebKit logs through GLib's structured log); it is
// written as GLib would, then the fatal one above starts the application again.
GLogWriterOutput write_log(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer data) {
  const GLogWriterOutput written = g_log_writer_default(level, fields, count, nullptr);
  auto* core = static_cast<Core*>(data);
  if (engine_lost_a_starting_process(level, fields, count) && core->on_main_thread()) core->start_again_for_engine();
  return written;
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

// The process's own arguments, as it was started.
std::vector<std::string> own_arguments() {
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  std::string cmdline((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  for (std::size_t start = 0; start < cmdline.size();) {
    std::size_t end = cmdline.find('\0', start);
    if (end == std::string::npos) end = cmdline.size();
    args.push_back(cmdline.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

// Gives up the application's name on the session bus, so that the program started again becomes
// the running instance rather than handing its start to this one. The application has left the bus
// when its run ends (its own release is sent without waiting), so the call goes on the process's
// session bus connection, the one it used: answered after that release, it also waits for it.
void release_bus_name(GApplication* application) {
  const char* id = g_application_get_application_id(application);
  if (!id) return;
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  GVariant* answer = nullptr;
  if (bus) {
    answer = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                         "ReleaseName", g_variant_new("(s)", id), G_VARIANT_TYPE("(u)"),
                                         G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    g_object_unref(bus);
  }
  if (answer) g_variant_unref(answer);
  if (error) {
    std::fprintf(stderr, "webshell: could not give up the application's name: %s\n", error->message);
    g_error_free(error);
  }
}

// How a process ended, in words.
std::string ending(int status) {
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  return "status " + std::to_string(status);
}

// What the program started again says within the limit.
enum class Word { Up, Nothing, Late };

Word wait_for_word(int said, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  pollfd wait{said, POLLIN, 0};
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return Word::Late;
    const int ready = ::poll(&wait, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) return Word::Late;
    if (ready < 0) return Word::Nothing;
    char up = 0;
    ssize_t got = 0;
    do {
      got = ::read(said, &up, 1);
    } while (got < 0 && errno == EINTR);
    // Without a word it let go of the descriptor: it has ended, or it will not come up.
    return got == 1 ? Word::Up : Word::Nothing;
  }
}

// Starts the program again, with this process's arguments, as a new process, and waits until it
// says that it is up (kStartedFd): its loop runs and its start-up succeeded. A program that cannot
// be started, that ends before it is up (a missing library, a crash at start) or that is not up
// within App::kStartLimit (it hangs; it is ended) is a failure, told on stderr; the caller then runs
// the application's fallback (an update puts the programs it replaced back). `note`, when given,
// tells the new program that it starts after a failed restart.
bool start_again(const std::string& program, const std::optional<std::string>& note) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    std::fprintf(stderr, "webshell: could not start the application again: %s\n", std::strerror(errno));
    return false;
  }
  bridge::UniqueFd said(pipe_fds[0]);
  bridge::UniqueFd tell(pipe_fds[1]);

  auto args = own_arguments();
  if (args.empty()) args.push_back(program);
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> env;
  for (char** entry = environ; *entry; ++entry) {
    const std::string_view name = std::string_view(*entry).substr(0, std::string_view(*entry).find('='));
    if (name != kStartedFd && name != kFailedRestart) env.emplace_back(*entry);
  }
  env.push_back(std::string(kStartedFd) + "=" + std::to_string(tell.get()));
  if (note) env.push_back(std::string(kFailedRestart) + "=" + *note);
  std::vector<char*> envp;
  for (auto& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, tell.get(), tell.get());  // the one descriptor it inherits
  pid_t child = 0;
  const int spawned = ::posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  tell = bridge::UniqueFd();
  if (spawned != 0) {
    std::fprintf(stderr, "webshell: could not start the application again: %s\n", std::strerror(spawned));
    return false;
  }
  const Word word = wait_for_word(said.get(), App::kStartLimit);
  if (word == Word::Up) return true;
  ::kill(child, SIGKILL);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (word == Word::Late) {
    std::fprintf(stderr, "webshell: the application started again was not up within %lld s and was ended\n",
                 static_cast<long long>(App::kStartLimit.count()));
  } else {
    std::fprintf(stderr, "webshell: the application started again ended before it was up (%s)\n", ending(status).c_str());
  }
  return false;
}

// The value of `name`, taken out of the environment so that programs this one starts do not
// inherit it.
std::optional<std::string> take_from_environment(const char* name) {
  const char* text = std::getenv(name);
  if (!text) return std::nullopt;
  std::string value = text;
  ::unsetenv(name);
  return value;
}

// The descriptor on which the program that started this one waits for it to be up.
bridge::UniqueFd take_started_fd() {
  const auto number = take_from_environment(kStartedFd);
  if (!number) return {};
  char* end = nullptr;
  const long fd = std::strtol(number->c_str(), &end, 10);
  if (number->empty() || *end != '\0' || fd < 3 || fd > INT_MAX) return {};
  if (::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC) != 0) return {};
  return bridge::UniqueFd(static_cast<int>(fd));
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
      bus([this](const std::string& window, bool gather) { wake(window, gather); }),
      main_thread_(std::this_thread::get_id()),
      program_(program_path()),
      started_fd_(take_started_fd()),
      failed_restart_(take_from_environment(kFailedRestart)),
      after_engine_ended_(take_from_environment(kEngineEnded).has_value()) {}

Core::~Core() {
  // A drain still scheduled would run on a core that is gone.
  while (g_idle_remove_by_data(this)) {
  }
  if (gather_source_ != 0) {
    g_source_remove(gather_source_);
  }
}

void Core::exit(int code, std::optional<App::RestartFallback> restart) {
  {
    std::lock_guard lock(exit_mutex_);
    exit_code_ = code;
    if (restart) restart_ = std::move(restart);
  }
  queue.post([this] { g_application_quit(G_APPLICATION(gtk_app)); });
}

void Core::wake(const std::string& window, bool gather) {
  queue.post([this, window, gather] {
    if (!gather) {
      if (WindowSlot* found = slot(window)) {
        flush(*found);
      }
      return;
    }
    gathering_.insert(window);
    if (gather_source_ == 0) {
      gather_source_ = g_timeout_add(kGatherMs, &Core::gathered, this);
    }
  });
}

gboolean Core::gathered(gpointer data) {
  auto* core = static_cast<Core*>(data);
  core->gather_source_ = 0;
  for (const auto& window : std::exchange(core->gathering_, {})) {
    if (WindowSlot* found = core->slot(window)) {
      core->flush(*found);
    }
  }
  return G_SOURCE_REMOVE;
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
  if (after_engine_ended_ && !context.windows.empty()) gtk::tell_started_again(*this, context.windows.front().label);
  if (started_fd_) {
    // The program that started this one waits for this word before it ends.
    const char up = 1;
    while (::write(started_fd_.get(), &up, 1) < 0 && errno == EINTR) {
    }
    started_fd_ = bridge::UniqueFd();
  }
}

void Core::start_again_for_engine() {
  const auto since = std::chrono::steady_clock::now() - started_at_;
  if (after_engine_ended_ && since < kEngineRestartSpacing) {
    std::fprintf(stderr, "webshell: not started again: this program was started for the same reason %lld s ago\n",
                 static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(since).count()));
    return;
  }
  std::fprintf(stderr, "webshell: a web process died while it started and the web engine ends the application; "
                       "starting it again\n");
  on_run_event_(app(), RunEvent{RunEvent::Kind::Exit, false, 1});
  queue.close();
  std::fflush(stdout);
  release_bus_name(G_APPLICATION(gtk_app));
  // The program started again inherits the mark, and says why it was.
  ::setenv(kEngineEnded, "1", 1);
  // Nothing of this process is wound down: it is in the middle of the web engine's work.
  if (start_again(program_, std::nullopt)) std::_Exit(1);
}

void Core::run(Context built, RunEventHandler on_run_event) {
  std::signal(SIGPIPE, SIG_IGN);
  context = std::move(built);
  on_run_event_ = std::move(on_run_event);
  states.freeze();

  gtk_app = gtk_application_new(context.info.id.c_str(), G_APPLICATION_DEFAULT_FLAGS);
  g_log_set_writer_func(&write_log, this, nullptr);
  g_signal_connect_swapped(gtk_app, "activate", G_CALLBACK(+[](Core* core) { core->activate(); }), this);
  g_unix_signal_add(SIGTERM, &on_signal, this);
  g_unix_signal_add(SIGINT, &on_signal, this);
  int status = g_application_run(G_APPLICATION(gtk_app), 0, nullptr);

  if (!started_) {
    // Another instance runs: it was asked to come forward, and this one has nothing to do.
    std::exit(status);
  }
  int code = 0;
  std::optional<App::RestartFallback> restart;
  {
    std::lock_guard lock(exit_mutex_);
    code = exit_code_;
    restart = std::move(restart_);
  }
  on_run_event_(app(), RunEvent{RunEvent::Kind::Exit, false, code});
  queue.close();
  std::fflush(stdout);
  if (restart) {
    release_bus_name(G_APPLICATION(gtk_app));
    if (start_again(program_, std::nullopt)) std::exit(code);
    // The restart that was asked for has failed. When its fallback has put the previous program
    // back, that program starts in its place, told why, so the user gets the application back.
    if (*restart) {
      if (const auto note = (*restart)()) start_again(program_, note);
    }
    std::exit(1);
  }
  std::exit(code);
}

}  // namespace webshell::detail
