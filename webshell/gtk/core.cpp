#include "gtk/core.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <sys/prctl.h>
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
// written as GLib would. The fatal one above does not come back: GLib would abort once it returns.
GLogWriterOutput write_log(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer data) {
  const GLogWriterOutput written = g_log_writer_default(level, fields, count, nullptr);
  auto* core = static_cast<Core*>(data);
  if (engine_lost_a_starting_process(level, fields, count) && core->on_main_thread()) core->engine_lost_a_start();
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

// What a restart of this process runs: the path it started from, unless that is gone. A program
// started as an update's new version beside the installed one is moved into place once it is up, and
// /proc/self/exe follows the move.
std::string program_to_restart(const std::string& started_as) {
  std::error_code error;
  return std::filesystem::exists(started_as, error) ? started_as : program_path();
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

// Registers the application on the session bus. A program still ending holds the name but no longer
// answers, and leaves the bus without a reply to this start's question: the start asks again until
// that program has let go and takes its place, rather than ending without a window.
bool register_on_bus(GApplication* application) {
  constexpr int kTries = 50;  // 100 ms apart: the program before has 5 s to leave
  for (int tried = 1;; ++tried) {
    GError* error = nullptr;
    if (g_application_register(application, nullptr, &error)) return true;
    const bool left = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY) ||
                      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER);
    if (!left || tried == kTries) {
      std::fprintf(stderr, "webshell: the application could not register on the session bus: %s\n", error->message);
      g_error_free(error);
      return false;
    }
    g_error_free(error);
    g_usleep(100'000);
  }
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

// How a wait for the program started again ended.
enum class Word {
  Up,       // it said so
  Nothing,  // it let go of the descriptor without a word: it has ended, or it will not come up
  Late,     // the limit passed
  Ended,    // this process was asked to end (SIGTERM, SIGINT)
};

struct Waiting {
  GMainLoop* loop;
  Word word = Word::Late;
};

void finish(Waiting& waiting, Word word) {
  waiting.word = word;
  g_main_loop_quit(waiting.loop);
}

// Attaches the source to the context with this callback.
GSource* attach(GMainContext* context, GSource* source, GSourceFunc callback, Waiting* waiting) {
  g_source_set_callback(source, callback, waiting, nullptr);
  g_source_attach(source, context);
  return source;
}

// Waits for the word on `said`, running the loop of `context`: on the default one the windows stay
// drawn and answer the desktop meanwhile; a context of its own runs nothing else. A termination
// signal is honoured at once either way.
Word wait_for_word(int said, std::chrono::seconds limit, GMainContext* context) {
  Waiting waiting{g_main_loop_new(context, FALSE)};
  const auto on_said = +[](int fd, GIOCondition, gpointer data) -> gboolean {
    char up = 0;
    ssize_t got = 0;
    do {
      got = ::read(fd, &up, 1);
    } while (got < 0 && errno == EINTR);
    finish(*static_cast<Waiting*>(data), got == 1 ? Word::Up : Word::Nothing);
    return G_SOURCE_CONTINUE;
  };
  const auto on_late = +[](gpointer data) -> gboolean {
    finish(*static_cast<Waiting*>(data), Word::Late);
    return G_SOURCE_CONTINUE;
  };
  const auto on_end = +[](gpointer data) -> gboolean {
    finish(*static_cast<Waiting*>(data), Word::Ended);
    return G_SOURCE_CONTINUE;
  };
  GSource* const sources[] = {
      attach(context, g_unix_fd_source_new(said, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR)),
             G_SOURCE_FUNC(on_said), &waiting),
      attach(context, g_timeout_source_new_seconds(static_cast<guint>(limit.count())), on_late, &waiting),
      attach(context, g_unix_signal_source_new(SIGTERM), on_end, &waiting),
      attach(context, g_unix_signal_source_new(SIGINT), on_end, &waiting),
  };
  g_main_loop_run(waiting.loop);
  for (GSource* source : sources) {
    g_source_destroy(source);
    g_source_unref(source);
  }
  g_main_loop_unref(waiting.loop);
  return waiting.word;
}

// Starts `program` in a process group of its own, with `tell` as its one inherited descriptor. Until
// it clears it (Core::ready, once it is up), the program is killed when this process ends, however
// this process ends: a start nobody waits for any more is not left running.
pid_t spawn_child(const std::string& program, char* const* argv, char* const* envp, int tell) {
  const pid_t parent = ::getpid();
  const pid_t child = ::fork();
  if (child != 0) {
    if (child > 0) ::setpgid(child, child);
    return child;
  }
  // Only async-signal-safe calls here: the parent has threads.
  ::setpgid(0, 0);
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(127);
  ::fcntl(tell, F_SETFD, 0);
  ::execve(program.c_str(), argv, envp);
  ::_exit(127);
}

// How a start again ended.
enum class Started { Up, Failed, Ended };

// Starts `program` with this process's arguments as a new process, and waits until it says that it
// is up: its loop runs and its start-up succeeded. A program that cannot be started, that ends
// before it is up (a missing library, a crash at start) or that is not up within App::kStartLimit (it
// hangs) is a failure, told on stderr, and so is an end of this process asked for meanwhile; the
// program is then ended with its process group. `note`, when given, tells the new program that it
// starts after a failed restart. With `draw_windows` the windows stay drawn meanwhile (the loop
// runs); without, nothing else of this process runs until the wait ends.
Started start_again(const std::string& program, const std::optional<std::string>& note, bool draw_windows) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    std::fprintf(stderr, "webshell: could not start the application again: %s\n", std::strerror(errno));
    return Started::Failed;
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

  const pid_t child = spawn_child(program, argv.data(), envp.data(), tell.get());
  tell = bridge::UniqueFd();
  if (child < 0) {
    std::fprintf(stderr, "webshell: could not start the application again: %s\n", std::strerror(errno));
    return Started::Failed;
  }
  GMainContext* own = draw_windows ? nullptr : g_main_context_new();
  const Word word = wait_for_word(said.get(), App::kStartLimit, own);
  if (own) g_main_context_unref(own);
  if (word == Word::Up) return Started::Up;
  ::kill(-child, SIGKILL);
  ::kill(child, SIGKILL);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  switch (word) {
    case Word::Late:
      std::fprintf(stderr, "webshell: the application started again was not up within %lld s and was ended\n",
                   static_cast<long long>(App::kStartLimit.count()));
      return Started::Failed;
    case Word::Ended:
      std::fprintf(stderr, "webshell: asked to end while the application started again was not up yet: it was ended\n");
      return Started::Ended;
    default:
      std::fprintf(stderr, "webshell: the application started again ended before it was up (%s)\n",
                   ending(status).c_str());
      return Started::Failed;
  }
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

void Core::exit(int code, std::optional<Restart> restart) {
  {
    std::lock_guard lock(exit_mutex_);
    exit_code_ = code;
    exit_asked_ = true;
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
    // The program that started this one waits for this word before it ends; from now on this one
    // outlives it.
    ::prctl(PR_SET_PDEATHSIG, 0);
    const char up = 1;
    while (::write(started_fd_.get(), &up, 1) < 0 && errno == EINTR) {
    }
    started_fd_ = bridge::UniqueFd();
  }
}

bool Core::exit_asked() {
  std::lock_guard lock(exit_mutex_);
  return exit_asked_;
}

void Core::run_while(const std::function<bool()>& go_on) {
  if (!go_on()) return;
  struct Watch {
    const std::function<bool()>* go_on;
    GMainLoop* loop;
  } watch{&go_on, g_main_loop_new(nullptr, FALSE)};
  const guint source = g_timeout_add(200, +[](gpointer data) -> gboolean {
    auto* watched = static_cast<Watch*>(data);
    if (!(*watched->go_on)()) g_main_loop_quit(watched->loop);
    return G_SOURCE_CONTINUE;
  }, &watch);
  g_main_loop_run(watch.loop);
  g_source_remove(source);
  g_main_loop_unref(watch.loop);
}

void Core::engine_lost_a_start() {
  engine_lost_ = true;
  std::fprintf(stderr, "webshell: a web process died while it started, and the web engine cannot go on with it\n");
  // This runs inside the web engine's failed start, which never comes back: the loop runs nested
  // here, and the pages that are up go on (the engine ends the application only once this returns).
  if (holds_work && holds_work() && !exit_asked()) {
    std::fprintf(stderr, "webshell: the pages hold work: going on without the failed page until it is done\n");
    for (auto& [label, slot] : windows) {
      if (!slot->up) gtk_widget_hide(GTK_WIDGET(slot->window));
    }
    if (!context.windows.empty()) gtk::tell_going_on(*this, context.windows.front().label);
    run_while([this] { return !exit_asked() && holds_work(); });
  }
  if (exit_asked()) end_run();
  on_run_event_(app(), RunEvent{RunEvent::Kind::Exit, false, 1});
  queue.close();
  std::fflush(stdout);
  const auto since = std::chrono::steady_clock::now() - started_at_;
  if (after_engine_ended_ && since < kEngineRestartSpacing) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    std::fprintf(stderr, "webshell: not started again: this program was started for the same reason %lld s ago\n",
                 static_cast<long long>(seconds));
    stop_for_engine("It was started again for the same reason " + std::to_string(seconds) +
                    " s ago, so it does not start again by itself.");
  }
  std::fprintf(stderr, "webshell: starting the application again\n");
  release_bus_name(G_APPLICATION(gtk_app));
  // The program started again inherits the mark, and says why it was.
  ::setenv(kEngineEnded, "1", 1);
  if (start_again(program_to_restart(program_), std::nullopt, false) != Started::Failed) leave(1);
  stop_for_engine("It could not be started again.");
}

void Core::stop_for_engine(const std::string& why) {
  bool read = false;
  if (!context.windows.empty()) {
    gtk::tell_not_started_again(*this, context.windows.front().label, why, [&read] { read = true; });
    run_while([this, &read] { return !read && !exit_asked(); });
  }
  leave(1);
}

void Core::leave(int code) {
  // Only the output streams: flushing every stream waits for stdin's lock, which a thread blocked
  // reading it holds until its input ends.
  std::fflush(stdout);
  std::fflush(stderr);
  if (engine_lost_) std::_Exit(code);
  std::exit(code);
}

void Core::end_run() {
  int code = 0;
  std::optional<Restart> restart;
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
    // The windows stay while the new program starts, drawn but taking no input: what they would
    // ask of the application has ended. A termination signal now ends the wait instead.
    for (const guint source : std::exchange(signal_sources_, {})) g_source_remove(source);
    for (auto& [label, slot] : windows) gtk_widget_set_sensitive(GTK_WIDGET(slot->window), FALSE);
    const auto started = start_again(restart->program.empty() ? program_to_restart(program_) : restart->program, std::nullopt, true);
    if (started == Started::Up) leave(code);
    // The restart that was asked for has failed. When its fallback has put the previous program
    // back, that program starts in its place, told why, so the user gets the application back;
    // unless this process was asked to end.
    if (restart->if_it_fails) {
      if (const auto note = restart->if_it_fails(); note && started == Started::Failed) start_again(program_to_restart(program_), note, true);
    }
    leave(1);
  }
  leave(code);
}

void Core::run(Context built, RunEventHandler on_run_event) {
  std::signal(SIGPIPE, SIG_IGN);
  context = std::move(built);
  on_run_event_ = std::move(on_run_event);
  states.freeze();

  gtk_app = gtk_application_new(context.info.id.c_str(), G_APPLICATION_DEFAULT_FLAGS);
  g_log_set_writer_func(&write_log, this, nullptr);
  g_signal_connect_swapped(gtk_app, "activate", G_CALLBACK(+[](Core* core) { core->activate(); }), this);
  signal_sources_ = {g_unix_signal_add(SIGTERM, &on_signal, this), g_unix_signal_add(SIGINT, &on_signal, this)};
  if (!register_on_bus(G_APPLICATION(gtk_app))) std::exit(1);
  int status = g_application_run(G_APPLICATION(gtk_app), 0, nullptr);

  if (!started_) {
    // Another instance runs: it was asked to come forward, and this one has nothing to do.
    std::exit(status);
  }
  end_run();
}

}  // namespace webshell::detail
