#pragma once

#include "common/result.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <vector>

#include <nlohmann/json.hpp>

#include "webshell/assets.h"
#include "webshell/command.h"
#include "webshell/event.h"

// The web-view desktop shell: windows showing pages served from zemly://localhost, the command
// bridge, the event bus, IPC channels, main-thread dispatch and per-type managed state.
//
// Threads: GTK and WebKit are touched only on the main thread, which runs the event loop. The
// functions below say where they may be called; "any thread" ones are safe everywhere.

namespace webshell {

namespace detail {
class Core;
}

struct AppInfo {
  std::string id;       // reverse-DNS application id: single-instance name, data folder name
  std::string name;     // product name
  std::string version;  // application version
};

// A window with one web view showing a page of the embedded assets.
struct WindowConfig {
  std::string label;  // unique; what commands and events know the window by
  std::string page;   // asset path relative to the root, e.g. "index.html"
  std::string title;
  int width = 800;    // inner size in logical pixels
  int height = 600;
  std::optional<int> min_width{};
  std::optional<int> min_height{};
  bool visible = true;
  bool focus = true;  // takes focus when shown
  bool resizable = true;
  bool closable = true;
  bool decorations = true;
  bool always_on_top = false;
  // A link to http, https, mailto or tel that the user clicks goes to the system opener; without
  // this, such links do nothing.
  bool opens_links = true;
};

// What the shell needs to start: built once before the loop runs (see build_context).
struct Context {
  AppInfo info;
  std::vector<WindowConfig> windows;  // created when the loop is ready, before the setup hook
  AssetTable assets;
  // Where the web views keep local storage and other website data across runs;
  // empty means $XDG_DATA_HOME/<id>/webview.
  std::filesystem::path data_dir;
};

struct RunEvent {
  enum class Kind {
    Ready,   // the loop runs, the configured windows exist and the setup hook succeeded
    Reopen,  // a second launch asked this instance to come forward
    Exit,    // the loop is ending; the last chance to stop child programs
  };
  Kind kind;
  bool has_visible_windows = false;  // Reopen: whether any window was visible
  int exit_code = 0;                 // Exit: the code the process ends with
};

struct WindowEvent {
  enum class Kind {
    CloseRequested,      // the user asked to close; set prevent_close to keep the window
    Destroyed,           // the window is gone
    Moved,               // its position changed
    ScaleFactorChanged,  // it moved to a display with another scale, or the scale changed
    PageLoaded,          // it shows a new page (a load or a reload); what the page before held is gone
    PageEnded,           // its page's web process ended (crashed or killed): what the page held is gone, and the
                         // shell loads the page again, so a PageLoaded follows
  };
  std::string window;
  Kind kind;
  bool prevent_close = false;
};

class App;
using SetupHook = std::function<common::Result<void>(App)>;
using WindowEventHook = std::function<void(App, WindowEvent&)>;
using RunEventHandler = std::function<void(App, const RunEvent&)>;

// Ordered binary pushes from native code to one page (created by the page; see Channel in js/).
// Cheap to copy; usable from any thread.
class Channel {
 public:
  // Queues one piece for the page; pieces arrive whole and in order. False, quietly, once the page
  // that created the channel is gone (closed, reloaded or navigated).
  bool send(std::string bytes) const;
  std::uint32_t id() const { return id_; }

 private:
  friend class App;
  Channel(detail::Core* core, std::string window, std::uint64_t page, std::uint32_t id);
  detail::Core* core_;
  std::string window_;
  std::uint64_t page_;
  std::uint32_t id_;
};

// A handle to the running application: cheap to copy, valid for the whole process. Everything a
// hook, command handler or thread of the program needs goes through it.
class App {
 public:
  // --- Registration: main thread, before run(); the registry is frozen when the loop starts. ---

  // Registers the one instance of T. A second registration of T, or one after the loop started,
  // is a programming error that stops the process.
  template <class T>
  void manage(std::shared_ptr<T> state) const {
    manage_erased(typeid(T), std::static_pointer_cast<void>(std::move(state)));
  }

  // Commands "<name>|<command>" go to this handler, with the Request's command set to the part
  // after "|".
  void register_extension(std::string name, CommandHandler handler) const;
  // Commands without "|" go here.
  void set_command_handler(CommandHandler handler) const;
  // Runs once on the main thread when the loop is ready and the configured windows exist; on a
  // failure the process ends with status 1 after a line with its text.
  void set_setup_hook(SetupHook hook) const;
  // Called on the main thread for every event of every window, hooks in registration order.
  void add_window_event_hook(WindowEventHook hook) const;
  // Whether the pages hold work that ending the process now would lose (a meeting that runs,
  // writes the disk has not taken); asked on the main thread. When the web engine cannot go on
  // with a page whose web process died while it started, the application keeps running without
  // that page while this answers true, and starts again once it answers false. Without it, the
  // application starts again at once.
  void set_work_check(std::function<bool()> check) const;

  // --- Managed state: any thread. ---

  // The instance of T. Asking for a type never registered is a programming error that stops the
  // process.
  template <class T>
  T& state() const {
    return *static_cast<T*>(state_erased(typeid(T)));
  }

  // --- Main-thread dispatch: any thread. ---

  bool on_main_thread() const;
  // Queues the task for the main thread. False when the loop has ended (the task is dropped).
  bool post(std::function<void()> task) const;
  // Runs the task on the main thread and waits for its answer (at once when already there).
  // Nothing when the loop ended before it ran; for a task answering void, whether it ran.
  template <class F>
  auto post_and_wait(F task) const;

  // --- Windows: main thread. ---

  common::Result<void> create_window(const WindowConfig& config) const;
  bool has_window(std::string_view label) const;
  std::vector<std::string> window_labels() const;
  // Queues the window's destruction on the loop (its Destroyed event follows).
  void destroy_window(std::string_view label) const;

  // --- Event bus: any thread. Failures are ignored. ---

  // To every window and every native listener.
  void emit(std::string_view event, const nlohmann::json& payload) const;
  void emit_text(std::string_view event, std::string payload_json) const;
  // To that window only, and to every native listener (they see the target).
  void emit_to(std::string_view window, std::string_view event, const nlohmann::json& payload) const;
  void emit_text_to(std::string_view window, std::string_view event, std::string payload_json) const;
  // Native listeners run on the thread that emits (the main thread for events from pages).
  ListenerId listen(std::string event, Listener listener) const;
  void unlisten(ListenerId id) const;

  // --- IPC channels: any thread. ---

  // The channel with this id that the page which sent `from` created.
  Channel channel(const Request& from, std::uint32_t id) const;

  // --- Life cycle: any thread. ---

  // Ends the loop; the Exit run event runs, then the process ends with this code.
  void exit(int code) const;
  // What a failed restart does (see restart): nothing, or the note for the program started in its place.
  using RestartFallback = std::function<std::optional<std::string>()>;

  // Ends the loop as exit(0) does, then starts the program again (a new process, 0 here once it is up);
  // `program`, when given, is started in its place. Meanwhile the loop goes on, so the windows stay
  // drawn (they take no input), and a termination signal ends the wait. When the program cannot be
  // started, ends before it is up, is not up within kStartLimit or this process is asked to end
  // first (then it is ended, with the processes it started), `if_it_fails` runs and this process
  // ends with 1. When `if_it_fails` answers a note (it has put the previous program back) and no
  // end was asked for, this program is started once more first, and that process finds the note in
  // failed_restart(). A program started again is ended with this process until it is up.
  void restart(RestartFallback if_it_fails = {}, std::string program = {}) const;
  static constexpr std::chrono::seconds kStartLimit{60};

  // In a program started after a failed restart: the note its fallback answered.
  const std::optional<std::string>& failed_restart() const;

  const AppInfo& info() const;

  detail::Core& core() const { return *core_; }

 private:
  friend class Application;
  friend class detail::Core;
  explicit App(detail::Core* core) : core_(core) {}
  void manage_erased(std::type_index type, std::shared_ptr<void> state) const;
  void* state_erased(std::type_index type) const;

  detail::Core* core_;
};

// Owns the shell for the process. Create one in main, register through app(), then run().
class Application {
 public:
  Application();
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  App app() const { return App(core_.get()); }

  // Runs the loop until an exit request, then ends the process with its code (never returns).
  // A second launch hands a Reopen to the running instance and ends this process with 0.
  // SIGTERM and SIGINT request exit(0); SIGPIPE is ignored.
  [[noreturn]] void run(Context context, RunEventHandler on_run_event);

 private:
  std::unique_ptr<detail::Core> core_;
};

// Builds the context on a new thread with an 8 MiB stack (it is large) and waits for it. When the
// thread cannot be created or the builder throws, the process ends with status 101 after one line
// on stderr.
Context build_context(const std::function<Context()>& build);

template <class F>
auto App::post_and_wait(F task) const {
  using R = std::invoke_result_t<F&>;
  if constexpr (std::is_void_v<R>) {
    return post_and_wait([&task] {
             task();
             return true;
           })
        .value_or(false);
  } else {
    if (on_main_thread()) {
      return std::optional<R>(task());
    }
    auto promise = std::make_shared<std::promise<R>>();
    auto answer = promise->get_future();
    // The posted task is the promise's only owner: a task dropped unrun (the loop ended) destroys
    // it, which breaks it, and the wait ends with nothing.
    if (!post([promise = std::move(promise), task = std::move(task)]() mutable { promise->set_value(task()); })) {
      return std::optional<R>();
    }
    try {
      return std::optional<R>(answer.get());
    } catch (const std::future_error&) {
      return std::optional<R>();
    }
  }
}

}  // namespace webshell
