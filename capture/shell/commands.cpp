#include "shell/commands.h"

#include "config/config.h"
#include "index/during_install.h"
#include "lib/runtime.h"
#include "panel/panel.h"
#include "shell/state.h"
#include "shell/update.h"

#include <filesystem>

namespace shell::commands {
namespace {

// The running application as an update sees it.
class AppHost final : public UpdateHost {
 public:
  AppHost(webshell::App app, config::AppConfig config, std::filesystem::path program)
      : app_(app), config_(std::move(config)), program_(std::move(program)) {}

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
  bool any_busy() const override { return app_.state<ShellState>().any_busy(); }
  void show_main() override {
    app_.post([app = app_] { panel::show_main(app); });
  }
  void emit_progress(const UpdateProgress& progress) override {
    app_.emit_to("main", "update:progress", nlohmann::json(progress));
  }
  std::optional<ApplyError> during_install(const InstallStep& step) override {
    return capture::index::during_install(app_, step);
  }
  void restart(const std::filesystem::path&, std::function<void()> if_it_fails) override {
    app_.restart(std::move(if_it_fails));
  }
  webshell::ext::install::FileSystem& file_system() override { return webshell::ext::install::system_file_system(); }

 private:
  webshell::App app_;
  config::AppConfig config_;
  std::filesystem::path program_;
};

// The host for this process, or why there is none.
webshell::ext::Expected<AppHost> host_for(webshell::App app) {
  auto config = config::build_from_environment();
  if (!config) return webshell::ext::Expected<AppHost>::failure(config.error());
  std::error_code error;
  auto program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return webshell::ext::Expected<AppHost>::failure("updater: cannot find the running program: " + error.message());
  return AppHost(app, std::move(*config), std::move(program));
}

}  // namespace

void check_update(webshell::App app, lib::runtime::Runtime& runtime, std::string base, std::string token,
                  webshell::Reply reply) {
  runtime.spawn_blocking([app, base = std::move(base), token = std::move(token), reply = std::move(reply)] {
    auto host = host_for(app);
    if (!host) return reply(webshell::Error{host.error()});
    auto offered = shell::check_update(*host, base, token);
    if (!offered) return reply(webshell::Error{offered.error()});
    reply(*offered ? nlohmann::json(**offered) : nlohmann::json());
  });
}

void apply_update(webshell::App app, lib::runtime::Runtime& runtime, std::string base, std::string token,
                  webshell::Reply reply) {
  runtime.spawn_blocking([app, base = std::move(base), token = std::move(token), reply = std::move(reply)] {
    auto host = host_for(app);
    if (!host) return reply(webshell::Error{host.error()});
    if (auto failed = shell::apply_update(*host, base, token)) reply(webshell::Error{*failed});
  });
}

}  // namespace shell::commands
