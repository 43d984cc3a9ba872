/*
 * Ties the index program's supervisor to the application's life: start-up, exit and the install
 * step of an update. `start` prepares the folder, builds the supervisor, sets its first state and
 * only then publishes it in IndexState, from where `stop` and `during_install` fetch it. Both of
 * those cope with an empty cell, which is what they find before `start` has finished.
 */
#include "capture/index/index.h"

#include "capture/index/commands.h"
#include "capture/index/during_install.h"
#include "capture/index/process.h"
#include "capture/index/settings.h"
#include "capture/index/state.h"
#include "capture/index/supervisor.h"

#include "capture/config/config.h"

#include <cstdio>
#include <string>
#include <system_error>

namespace capture::index {
namespace {

// Writes one line to the application's standard error; a failed write is dropped.
void to_stderr(const std::string& line) {
  // The newline is joined on first so that the line goes out in one fwrite; several threads log
  // here, and separate writes could mix their lines.
  const std::string text = line + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
}

}  // namespace

Prepared prepare(const std::filesystem::path& app_data, const std::filesystem::path& meetings,
                 const std::filesystem::path& program) {
  namespace fs = std::filesystem;
  const fs::path folder = app_data / "index";
  Prepared prepared{types::Launch{program, meetings / "events", folder / "meetings.sqlite"}, std::nullopt};
  std::error_code error;
  fs::create_directories(folder, error);
  // create_directories reports no error for a folder that already exists, so the mode is also
  // reset on a folder from an earlier run.
  if (!error) fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, error);
  if (error) prepared.error = "index_dir_failed kind=" + std::string(types::kind_name(error));
  return prepared;
}

std::filesystem::path helper_path() {
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {};
  return self.parent_path() / "zemly-index";
}

void start(webshell::App app) {
  // The folders come from the configuration, built once at start-up (which fails without a home folder).
  const auto& config = app.state<config::AppConfig>();
  auto prepared = prepare(config.folders.app_data, config.meetings, helper_path());
  // It has to be owned by a shared_ptr before `begin`, because launching calls shared_from_this
  // for its threads.
  auto supervisor = std::make_shared<supervisor::Supervisor>(
      prepared.launch, std::make_unique<process::ProcessSpawner>(), std::make_unique<child::SystemClock>(), to_stderr,
      [app](const std::string& method, const nlohmann::json& params) { commands::notice_to_main(app, method, params); });
  if (prepared.error) {
    to_stderr("index: " + *prepared.error);
    supervisor->mark_unavailable();
  } else {
    supervisor->begin(settings::stored_enabled(app));
  }
  // Published last, so a command finds either no supervisor or one whose first state is settled.
  app.state<IndexState>().set(std::move(supervisor));
}

void stop(webshell::App app) {
  if (auto supervisor = app.state<IndexState>().get()) supervisor->stop();
}

std::optional<shell::ApplyError> during_install(webshell::App app, const shell::InstallStep& step) {
  auto supervisor = app.state<IndexState>().get();
  if (!supervisor) {
    if (auto failure = step()) return shell::map_install_error(*failure);
    return std::nullopt;
  }
  // The earlier state must be noted as part of the stop, since afterwards the supervisor knows
  // only that it is stopped. If indexing was off, the failed install brings back Off and launches
  // nothing.
  const auto noted = supervisor->stop_for_install();
  auto failure = step();
  if (!failure) return std::nullopt;
  const auto mapped = shell::map_install_error(*failure);
  supervisor->resume_after_failed_install(noted);
  return mapped;
}

}  // namespace capture::index
