#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "bridge/bus.h"
#include "bridge/main_queue.h"
#include "bridge/page_loads.h"
#include "bridge/registry.h"
#include "bridge/shared_file.h"
#include "gtk/gobject_ptr.h"
#include "webshell/app.h"

namespace webshell::gtk {
class Scheme;
}

namespace webshell::detail {

// A restart that was asked for: its failure handler and the program it starts (none: this one).
struct Restart {
  App::RestartFallback if_it_fails;
  std::string program;
};

// One window of the application and what the shell tracks about it (main thread).
struct WindowSlot {
  std::string label;
  GtkWindow* window = nullptr;     // owned by GTK (destroyed with gtk_widget_destroy)
  WebKitWebView* view = nullptr;   // child of window
  std::uint64_t page = 0;          // the page load it shows now
  bool opens_links = true;         // WindowConfig::opens_links
  gtk::GObjectPtr<WebKitURISchemeRequest> poll;  // the page's mailbox read, while it waits
  std::uint32_t tickets = 0;                      // the last ticket of an event payload sent apart
  std::uint64_t apart_page = 0;                   // the page that takes payloads sent apart, if any
  int scale = 1;
  int x = 0, y = 0;
  bool up = false;          // its page committed, and its web process has not ended since
  bridge::PageLoads loads;  // when the page is loaded again after its web process ended
  gtk::Source load_again;   // that load, while it waits
};

// Everything behind an App handle. Registration fields are written on the main thread before the
// loop and only read afterwards; the rest says how it is guarded.
class Core {
 public:
  Core();
  ~Core();

  // --- registration ---
  bridge::Registry states;
  std::map<std::string, CommandHandler, std::less<>> extensions;
  CommandHandler commands;
  SetupHook setup;
  std::vector<WindowEventHook> window_hooks;
  std::function<bool()> holds_work;  // App::set_work_check

  // --- any thread ---
  bridge::MainQueue queue;
  bridge::Bus bus;
  bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }
  // Ends the loop with this code; with `restart`, the program then starts again as a new process,
  // and this one ends with the code once the new one is up. When it cannot be started, ends before
  // it is up or is not up in time, the handler runs (see App::restart) and this process ends with
  // status 1.
  void exit(int code, std::optional<Restart> restart = std::nullopt);
  // The note of the failed restart that this program was started after, if any.
  const std::optional<std::string>& failed_restart() const { return failed_restart_; }
  // A page's mailbox has frames: hand them to its waiting read (from any thread); with `gather`,
  // after kGatherMs, with what came meanwhile.
  void wake(const std::string& window, bool gather);
  // How long channel pieces gather before a waiting read is answered. Each answer costs the page
  // far more than the bytes it carries, and live audio comes in pieces of about 10 ms: read one
  // by one, a meeting's computer sound cost its page more than anything the page did with it.
  static constexpr guint kGatherMs = 30;

  // --- main thread ---
  App app() { return App(this); }
  Context context;
  GtkApplication* gtk_app = nullptr;
  gtk::GObjectPtr<WebKitWebContext> web_context;
  std::map<std::string, std::unique_ptr<WindowSlot>, std::less<>> windows;
  WindowSlot* slot(std::string_view label);
  WindowSlot* slot_of(WebKitWebView* view);
  // Finishes the page's waiting read with the frames queued for it, if any.
  void flush(WindowSlot& slot);
  void window_event(WindowSlot& slot, WindowEvent::Kind kind, bool* prevent_close = nullptr);
  void forget_window(WindowSlot& slot);
  std::uint64_t next_page() { return ++pages_; }

  [[noreturn]] void run(Context context, RunEventHandler on_run_event);
  // The web engine is about to end the process because a web process died while it started (see
  // core.cpp). While the pages hold work (holds_work), the application goes on without the page
  // that failed, in a loop of its own; then (or at once) it is started again in a new process and
  // this one ends. When it cannot be started again (this one was itself started for that less than
  // kEngineRestartSpacing ago, or the start fails), the user is told, and the process ends once
  // they have read it. A quit asked for meanwhile ends the process as it would have. Never returns.
  [[noreturn]] void engine_lost_a_start();
  static constexpr std::chrono::seconds kEngineRestartSpacing{60};
  // Since engine_lost_a_start: the web engine is stuck in the failed start, and no page is loaded again.
  bool engine_lost() const { return engine_lost_; }

 private:
  void activate();
  void ready();
  static gboolean gathered(gpointer core);
  // Whether an exit (or a restart) was asked for.
  bool exit_asked();
  // Runs the loop of the default context, nested, while `go_on` answers true (asked every 200 ms).
  static void run_while(const std::function<bool()>& go_on);
  // The end of the run once the loop is over: the Exit run event, then the restart asked for, if any,
  // and the end of the process.
  [[noreturn]] void end_run();
  // Ends the process with `code`; once the engine is lost, without unwinding what it is in the middle of.
  [[noreturn]] void leave(int code);
  // The program cannot be started again after the engine was lost: says so, then ends once read.
  [[noreturn]] void stop_for_engine(const std::string& why);

  RunEventHandler on_run_event_;
  std::thread::id main_thread_;
  std::unique_ptr<gtk::Scheme> scheme_;
  bool started_ = false;
  std::vector<guint> signal_sources_;  // what SIGTERM and SIGINT do while the loop runs
  std::uint64_t pages_ = 0;
  guint gather_source_ = 0;            // the pending answer of the windows gathering
  std::set<std::string> gathering_;  // the windows whose pieces gather until then
  std::mutex exit_mutex_;
  int exit_code_ = 0;
  bool exit_asked_ = false;
  std::optional<Restart> restart_;  // set when a restart is asked for
  std::string program_;                          // the path this program started from
  bridge::UniqueFd started_fd_;  // when a restart started this program: where it says it is up
  std::optional<std::string> failed_restart_;  // when a failed restart started this program: its note
  bool after_engine_ended_ = false;  // this program was started again because the web engine ended the one before
  bool engine_lost_ = false;
  std::chrono::steady_clock::time_point started_at_ = std::chrono::steady_clock::now();
};

// A programming error: one line on stderr ("webshell: <message>"), then abort.
[[noreturn]] void fatal(const std::string& message);
// The application cannot come up: one line on stderr, then exit with `status`.
[[noreturn]] void stop_start_up(const std::string& message, int status);

}  // namespace webshell::detail
