/*
 * Gives the application's code its handle on the running program: App and Channel keep only a
 * pointer to the Core, which holds the windows, hooks, states, event bus and task queue. Most
 * methods pass straight on to it and are const because they change the Core, not the App.
 * Application owns the Core and hands control to it in run. build_context stands apart and makes
 * the Context on a thread of its own.
 */
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "bridge/json_text.h"
#include "bridge/registry.h"
#include "gtk/core.h"
#include "gtk/windows.h"
#include "webshell/gtk.h"

namespace webshell {

using detail::Core;
using detail::fatal;

// The Core is not owned, so a channel must not be used after the Application is gone.
Channel::Channel(Core* core, std::string window, std::uint64_t page, std::uint32_t id)
    : core_(core), window_(std::move(window)), page_(page), id_(id) {}

bool Channel::send(std::string bytes) const { return core_->bus.send(window_, page_, id_, std::move(bytes)); }

// Core::run freezes the states before its loop starts, so they must be registered before that. A
// refused insert aborts the program.
void App::manage_erased(std::type_index type, std::shared_ptr<void> state) const {
  if (auto failure = core_->states.insert(type, std::move(state))) {
    fatal(*failure == bridge::Registry::Failure::Duplicate
              ? "the managed state " + bridge::type_name(type) + " is registered twice"
              : "the managed state " + bridge::type_name(type) + " is registered after start-up");
  }
}

// Never returns null: a missing type ends in fatal, which aborts.
void* App::state_erased(std::type_index type) const {
  void* found = core_->states.find(type);
  if (!found) {
    fatal("no managed state of type " + bridge::type_name(type) + " is registered");
  }
  return found;
}

void App::register_extension(std::string name, CommandHandler handler) const {
  // A second registration under the same name replaces the first.
  core_->extensions.insert_or_assign(std::move(name), std::move(handler));
}

void App::set_command_handler(CommandHandler handler) const { core_->commands = std::move(handler); }
// Core::ready runs the hook once the configured windows exist and before the Ready event; an error
// from it ends the program.
void App::set_setup_hook(SetupHook hook) const { core_->setup = std::move(hook); }
// Hooks add up rather than replace each other, and run in the order they were added.
void App::add_window_event_hook(WindowEventHook hook) const { core_->window_hooks.push_back(std::move(hook)); }
// Asked when the web engine has lost a starting process: while it returns true, the Core keeps the
// remaining pages running, asking again every 200 ms.
void App::set_work_check(std::function<bool()> check) const { core_->holds_work = std::move(check); }

bool App::on_main_thread() const { return core_->on_main_thread(); }
bool App::post(std::function<void()> task) const { return core_->queue.post(std::move(task)); }

common::Result<void> App::create_window(const WindowConfig& config) const { return gtk::create_window(*core_, config); }
bool App::has_window(std::string_view label) const { return core_->slot(label) != nullptr; }

std::vector<std::string> App::window_labels() const {
  std::vector<std::string> labels;
  for (const auto& [label, slot] : core_->windows) labels.push_back(label);
  return labels;
}

void App::destroy_window(std::string_view label) const {
  // The task runs later from the queue, so it owns a copy of the label and looks the slot up
  // again: the window may have gone in the meantime.
  core_->queue.post([core = core_, label = std::string(label)] {
    if (detail::WindowSlot* slot = core->slot(label)) {
      gtk_widget_destroy(GTK_WIDGET(slot->window));
    }
  });
}

void App::emit(std::string_view event, const nlohmann::json& payload) const { emit_text(event, bridge::json_text(payload)); }

void App::emit_text(std::string_view event, std::string payload_json) const {
  // The text must already be JSON, as nothing here checks it. std::nullopt names no single window,
  // where emit_text_to passes one.
  core_->bus.emit(event, std::make_shared<const std::string>(std::move(payload_json)), std::nullopt);
}

void App::emit_to(std::string_view window, std::string_view event, const nlohmann::json& payload) const {
  emit_text_to(window, event, bridge::json_text(payload));
}

void App::emit_text_to(std::string_view window, std::string_view event, std::string payload_json) const {
  core_->bus.emit(event, std::make_shared<const std::string>(std::move(payload_json)), window);
}

ListenerId App::listen(std::string event, Listener listener) const {
  return core_->bus.listen(std::move(event), std::move(listener));
}

void App::unlisten(ListenerId id) const { core_->bus.unlisten(id); }

Channel App::channel(const Request& from, std::uint32_t id) const { return Channel(core_, from.window, from.page, id); }

// Returns to the caller: the Core notes the code and queues the quit. A plain exit after a restart
// request changes the code but leaves the restart in place.
void App::exit(int code) const { core_->exit(code); }
void App::restart(RestartFallback if_it_fails, std::string program) const {
  // An empty program means the one now running. Code 0 applies if the new program comes up; if it
  // does not, the fallback is called and this process leaves with 1.
  core_->exit(0, detail::Restart{std::move(if_it_fails), std::move(program)});
}
const std::optional<std::string>& App::failed_restart() const { return core_->failed_restart(); }
const AppInfo& App::info() const { return core_->context.info; }

Application::Application() : core_(std::make_unique<Core>()) {}
Application::~Application() = default;

// Does not return: Core::run ends the process with exit, so code after this call and destructors
// of the caller's locals do not run.
void Application::run(Context context, RunEventHandler on_run_event) {
  core_->run(std::move(context), std::move(on_run_event));
}

namespace {

// Lives on build_context's stack while the thread fills it. An empty built means that failure
// holds the reason.
struct ContextJob {
  const std::function<Context()>* build;
  std::optional<Context> built;
  std::string failure;
};

void* build_on_thread(void* data) {
  auto& job = *static_cast<ContextJob*>(data);
  pthread_setname_np(pthread_self(), "app-context");
  // An exception that left the thread's function would terminate the process, so it is carried
  // back as text.
  try {
    job.built = (*job.build)();
  } catch (const std::exception& error) {
    job.failure = error.what();
  } catch (...) {
    job.failure = "unknown error";
  }
  return nullptr;
}

}  // namespace

Context build_context(const std::function<Context()>& build) {
  constexpr std::size_t kStack = 8 * 1024 * 1024;
  ContextJob job{&build, std::nullopt, {}};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kStack);
  pthread_t thread;
  // pthread_create returns its error number, and 0 means success.
  int failed = pthread_create(&thread, &attributes, &build_on_thread, &job);
  pthread_attr_destroy(&attributes);
  if (failed) {
    detail::stop_start_up("could not create a thread with an 8 MiB stack to build the application context", 101);
  }
  // The join must come before job is read: it makes the thread's writes visible and keeps job
  // alive until the thread is done.
  pthread_join(thread, nullptr);
  if (!job.built) {
    detail::stop_start_up("the generated application context failed during creation: " + job.failure, 101);
  }
  return std::move(*job.built);
}

namespace gtk {

GtkApplication* application(const App& app) { return app.core().gtk_app; }

// Null when no window has the label. The pointer is borrowed from the slot, so it should not be
// kept past the window's destruction.
GtkWindow* window(const App& app, std::string_view label) {
  auto* slot = app.core().slot(label);
  return slot ? slot->window : nullptr;
}

WebKitWebView* web_view(const App& app, std::string_view label) {
  auto* slot = app.core().slot(label);
  return slot ? slot->view : nullptr;
}

}  // namespace gtk

}  // namespace webshell
