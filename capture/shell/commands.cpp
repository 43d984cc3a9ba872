#include "capture/shell/commands.h"

#include "capture/config/config.h"
#include "capture/shell/meeting_locks.h"
#include "capture/shell/state.h"

#include <chrono>
#include <filesystem>
#if ZEMLY_TEST_BUILD
#include <cstdlib>
#include <thread>
#endif

namespace shell::commands {
namespace {

// The running application as an update sees it.
class AppHost final : public UpdateHost {
 public:
  AppHost(webshell::App app, Hooks hooks, std::filesystem::path program)
      : app_(app), hooks_(std::move(hooks)), config_(app.state<config::AppConfig>()), program_(std::move(program)) {}

  const webshell::ext::updater::Settings& configured() const override { return config_.updater; }
  webshell::ext::updater::Platform platform() const override {
    return webshell::ext::updater::this_platform(config_.info.version);
  }
  std::filesystem::path install_folder() const override { return program_.parent_path(); }
  std::string program() const override { return program_.filename().string(); }
  std::vector<std::string> required_programs() const override {
    auto programs = config_.helper_programs;
    programs.insert(programs.begin(), program());
    return programs;
  }
  // The update ends this process as a quit does: it waits for a meeting, and for writes that wait
  // for the disk, which the restart would throw away.
  bool any_busy() const override {
    const auto& shell = app_.state<ShellState>();
    return shell.any_busy() || shell.any_unsaved();
  }
  void show_main() override {
    app_.post([app = app_, show_main = hooks_.show_main] { show_main(app); });
  }
  void emit_progress(const UpdateProgress& progress) override {
    app_.emit_to("main", "update:progress", nlohmann::json(progress));
  }
  std::optional<ApplyError> during_install(const InstallStep& step) override {
#if ZEMLY_TEST_BUILD
    // Test builds can hold the install, the index program stopped, until a file exists: to show
    // what the application does while an update installs.
    if (const char* gate = std::getenv("ZEMLY_TEST_INSTALL_GATE")) {
      return hooks_.during_install(app_, [gate = std::filesystem::path(gate), &step] {
        while (!std::filesystem::exists(gate)) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return step();
      });
    }
#endif
    return hooks_.during_install(app_, step);
  }
  void emit_starting(const std::string& version) override {
    app_.emit_to("main", "update:starting", nlohmann::json{{"version", version}});
  }
  void restart(const std::filesystem::path& program, std::function<std::optional<std::string>()> if_it_fails) override {
    app_.restart(std::move(if_it_fails), program.string());
  }
  webshell::ext::install::FileSystem& file_system() override { return webshell::ext::install::system_file_system(); }

 private:
  webshell::App app_;
  Hooks hooks_;
  const config::AppConfig& config_;  // managed state: lives as long as the application
  std::filesystem::path program_;
};

// The host for this process, or why there is none.
common::Result<AppHost> host_for(webshell::App app, const Hooks& hooks) {
  std::error_code error;
  auto program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return common::err("updater: cannot find the running program: " + error.message());
  return AppHost(app, hooks, std::move(program));
}

void check_update(const Hooks& hooks, router::Call call, webshell::Reply reply) {
  auto host = host_for(*call.context.app, hooks);
  if (!host) return reply(webshell::Error{host.error()});
  auto offered = shell::check_update(*host, call.args.text("baseUrl"), call.args.text("token"));
  if (!offered) return reply(webshell::Error{offered.error()});
  reply(*offered ? nlohmann::json(**offered) : nlohmann::json());
}

void apply_update(const Hooks& hooks, router::Call call, webshell::Reply reply) {
  auto host = host_for(*call.context.app, hooks);
  if (!host) return reply(webshell::Error{host.error()});
  if (auto failed = shell::apply_update(*host, call.args.text("baseUrl"), call.args.text("token"))) {
    reply(webshell::Error{*failed});
  }
}

}  // namespace

std::vector<router::Command> table(Hooks hooks) {
  using router::args::ArgType;
  using router::Call;
  using router::Runs;
  using router::Windows;
  const std::vector<router::args::ArgSpec> update_args = {{"baseUrl", ArgType::Text}, {"token", ArgType::Text}};
  return {
      {"set_busy", {{"modules", ArgType::TextList}}, Runs::AtOnce, Windows::Any,
       [](Call call, webshell::Reply reply) {
         call.context.app->state<ShellState>().set_busy(call.args.texts("modules"));
         reply(nullptr);
       }},
      {"set_unsaved", {{"modules", ArgType::TextList}}, Runs::AtOnce, Windows::Any,
       [](Call call, webshell::Reply reply) {
         call.context.app->state<ShellState>().set_unsaved(call.args.texts("modules"));
         reply(nullptr);
       }},
      // A meeting that went live is this process's; another Zemly on the same home leaves it alone.
      {"hold_meeting", {{"folder", ArgType::Text}}, Runs::Blocking, Windows::Any,
       [](Call call, webshell::Reply reply) {
         auto held = call.context.app->state<MeetingLocks>().hold(call.args.text("folder"));
         reply(held ? webshell::Response(nullptr) : webshell::Response(webshell::Error{held.error()}));
       }},
      {"meeting_held_elsewhere", {{"folder", ArgType::Text}}, Runs::Blocking, Windows::Any,
       [](Call call, webshell::Reply reply) {
         auto held = call.context.app->state<MeetingLocks>().held_elsewhere(call.args.text("folder"));
         reply(held ? webshell::Response(nlohmann::ordered_json(*held)) : webshell::Response(webshell::Error{held.error()}));
       }},
      // When the main page that ran the meeting ended (milliseconds since 1970), null when it did
      // not end while this process held the meeting.
      {"meeting_cut_off_here", {{"folder", ArgType::Text}}, Runs::AtOnce, Windows::Any,
       [](Call call, webshell::Reply reply) {
         auto ended = call.context.app->state<MeetingLocks>().cut_off_here(call.args.text("folder"));
         if (!ended) return reply(webshell::Error{ended.error()});
         if (!*ended) return reply(nullptr);
         reply(std::chrono::duration_cast<std::chrono::milliseconds>((*ended)->time_since_epoch()).count());
       }},
      // Notes typed before a meeting are kept on disk by one Zemly only: true when it is this one.
      {"hold_draft", {}, Runs::Blocking, Windows::Any,
       [](Call call, webshell::Reply reply) {
         auto held = call.context.app->state<MeetingLocks>().hold_draft();
         reply(held ? webshell::Response(nlohmann::ordered_json(*held)) : webshell::Response(webshell::Error{held.error()}));
       }},
      // The exit runs through the event loop.
      {"quit_app", {}, Runs::AtOnce, Windows::Any,
       [](Call call, webshell::Reply reply) {
         call.context.app->exit(0);
         reply(nullptr);
       }},
      {"check_update", update_args, Runs::Blocking, Windows::Any,
       [hooks](Call call, webshell::Reply reply) { check_update(hooks, std::move(call), std::move(reply)); }},
      {"apply_update", update_args, Runs::Blocking, Windows::Any,
       [hooks](Call call, webshell::Reply reply) { apply_update(hooks, std::move(call), std::move(reply)); }},
  };
}

void on_window_event(const webshell::App& app, const webshell::WindowEvent& event) {
  if (event.window == "main" && event.kind == webshell::WindowEvent::Kind::PageEnded) {
    app.state<MeetingLocks>().main_page_ended(MeetingLocks::Clock::now());
  }
}

}  // namespace shell::commands
