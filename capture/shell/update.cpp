/*
 * Turns the host's settings and the UI's base address and token into an updater, then checks for a
 * release or installs one. apply_update goes through lock, check, download, install and restart in
 * that order, and asks the host whether it is busy before the download, after it and again after
 * the install. The later steps belong to other moments: the restart callback rolls back when the
 * new program fails to start, settle_update deals with an update left pending, and confirm_update
 * makes it final.
 */
#include "capture/shell/update.h"

#include "webshell/ext/url.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>

namespace shell {

namespace ext = webshell::ext;

void to_json(nlohmann::json& json, const UpdateInfo& info) {
  json = {{"version", info.version}, {"notes", info.notes ? nlohmann::json(*info.notes) : nlohmann::json()}};
  if (info.failed) json["failed"] = true;
}

void to_json(nlohmann::json& json, const UpdateProgress& progress) {
  json = {{"downloaded", progress.downloaded},
          {"total", progress.total ? nlohmann::json(*progress.total) : nlohmann::json()}};
}

std::string ApplyError::text() const {
  switch (kind) {
    case Kind::Busy: return "busy";
    case Kind::NotWritable: return "not_writable";
    case Kind::Other: return other;
  }
  return other;
}

std::optional<UpdateProgress> ProgressCounter::add(std::size_t chunk, std::optional<std::uint64_t> total) {
  received_ += chunk;
  // Measured from the last event, not at fixed multiples: with chunks of 200,000 the first event
  // comes at 400,000 and the next is due from 662,144.
  if (received_ - reported_ < kStep) return std::nullopt;
  reported_ = received_;
  return UpdateProgress{received_, total};
}

ApplyError map_install_error(const ext::install::Failure& failure) {
  const auto& code = failure.code;
  if (code == std::errc::operation_not_permitted || code == std::errc::permission_denied ||
      code == std::errc::read_only_file_system || code == std::errc::cross_device_link) {
    return {ApplyError::Kind::NotWritable, {}};
  }
  return {ApplyError::Kind::Other, failure.text};
}

std::optional<std::string> feed_address(std::string_view base) {
  // An empty base counts as blank too, since all_of is true for an empty range. The unsigned char
  // matters because isspace is undefined for negative values.
  if (std::all_of(base.begin(), base.end(), [](unsigned char c) { return std::isspace(c); })) return std::nullopt;
  std::string address(base);
  while (!address.empty() && address.back() == '/') address.pop_back();
  return address + std::string(kFeedPath);
}

common::Result<ext::updater::Updater> updater(const UpdateHost& host, std::string_view base, std::string_view token) {
  // A copy, so the feed and header set below last for this one updater and leave the host's
  // configuration alone.
  auto settings = host.configured();
  if (auto address = feed_address(base)) {
    if (auto parsed = ext::url::parse(*address); !parsed) return common::err(parsed.error());
    // Replaces all configured endpoints, so the token set next goes with the given base and not
    // with the configured feeds.
    settings.endpoints = {*address};
    settings.headers["Authorization"] = "Bearer " + std::string(token);
  } else if (settings.endpoints.empty()) {
    return common::err("no update feed in this build");
  }
  return ext::updater::Updater::create(std::move(settings), host.platform(), host.install_folder(), host.program(),
                                       host.required_programs());
}

common::Result<std::optional<UpdateInfo>> check_update(const UpdateHost& host, std::string_view base,
                                                      std::string_view token) {
  auto configured = updater(host, base, token);
  if (!configured) return common::err(configured.error());
  auto offered = configured->check();
  if (!offered) return common::err(offered.error());
  // Success with an empty value: no newer release, as opposed to an error.
  if (!*offered) return std::optional<UpdateInfo>();
  const auto& version = (*offered)->version;
  // With no failed version on record the optional is empty and compares unequal, so failed stays
  // false.
  return std::optional<UpdateInfo>(
      UpdateInfo{version, (*offered)->notes, ext::install::failed_version(host.install_folder()) == version});
}

std::optional<std::string> apply_update(UpdateHost& host, std::string_view base, std::string_view token) {
  auto configured = updater(host, base, token);
  if (!configured) return configured.error();
  // Two updates at once would install into the same place; the second one waits for nothing.
  auto lock = ext::install::UpdateLock::try_take(configured->install_folder());
  if (!lock) return ApplyError{ApplyError::Kind::Busy, {}}.text();
  auto offered = configured->check();
  if (!offered) return offered.error();
  if (!*offered) return "no update";
  // The bearer token is for the feed only, never for the archive host.
  configured->remove_header("Authorization");
  host.show_main();
  if (host.any_busy()) return ApplyError{ApplyError::Kind::Busy, {}}.text();

  ProgressCounter counter;
  auto archive = configured->download(**offered, [&](std::size_t chunk, std::optional<std::uint64_t> total) {
    if (auto due = counter.add(chunk, total)) host.emit_progress(*due);
  });
  if (!archive) return archive.error();
  host.emit_progress(counter.final_event());
  // Asked again because work may have begun during the download; nothing has been installed yet,
  // so returning is enough.
  if (host.any_busy()) return ApplyError{ApplyError::Kind::Busy, {}}.text();

  // The restart ends this process as a quit does; something it would end (a meeting) may have
  // begun while the install ran. Then the install is undone instead, before the restart, and the
  // release is offered again later.
  bool busy_once_installed = false;
  // Set when the undo itself failed. That failure is then answered in place of "busy", since the
  // folder may not be back as it was.
  std::optional<ext::install::Failure> not_undone;
  const auto failed = host.during_install([&]() -> std::optional<ext::install::Failure> {
    if (auto not_installed = configured->install(*archive, host.file_system())) return not_installed;
    if (!host.any_busy()) return std::nullopt;
    busy_once_installed = true;
    not_undone = configured->undo(host.file_system());
    // Even a successful undo answers a failure, so the host does not take the step for a completed
    // install.
    return not_undone.value_or(ext::install::Failure{{}, "busy"});
  });
  // Has to come before the check of failed, which is also set here, so the answer is "busy"
  // however the host mapped the step's failure.
  if (busy_once_installed && !not_undone) return ApplyError{ApplyError::Kind::Busy, {}}.text();
  if (failed) return failed->text();
  const auto& version = (*offered)->version;
  host.emit_starting(version);
  // The lock goes with the restart: held until the new program is up or the update is rolled back,
  // it tells a start meanwhile that someone still waits for the new program.
  host.restart(configured->program_path(), [updater = *configured, version,
                                            held = std::make_shared<ext::install::UpdateLock>(std::move(*lock))]()
                                               -> std::optional<std::string> {
    // May run after apply_update has returned, so it works on captured copies. The held capture is
    // never read; it just keeps the lock alive. It is a shared pointer because std::function needs
    // a copyable callable, and its copies share one lock.
    if (auto failed = updater.roll_back(ext::install::system_file_system())) {
      std::fprintf(stderr, "updater: %s\n", failed->text.c_str());
      return std::nullopt;
    }
    return version;
  });
  return std::nullopt;
}

namespace {

// The running program's path.
std::optional<std::filesystem::path> own_program() {
  std::error_code error;
  // Linux keeps a link to the running executable here. If it cannot be read, settling and
  // confirming are skipped.
  auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  return self;
}

}  // namespace

void settle_update() {
  const auto self = own_program();
  if (!self) return;
  const auto settled = ext::install::settle(self->parent_path(), *self, ext::install::system_file_system());
  if (!settled) {
    std::fprintf(stderr, "updater: %s\n", settled.error().c_str());
  } else if (*settled) {
    // Reached when settle names a version, the one it rolled back; an empty value means there is
    // nothing to report.
    std::fprintf(stderr, "updater: the update to %s did not come up and was rolled back\n", (*settled)->c_str());
  }
}

void confirm_update() {
  const auto self = own_program();
  if (!self) return;
  // A failure is printed and the program goes on running.
  if (auto failed = ext::install::confirm(self->parent_path(), *self)) {
    std::fprintf(stderr, "updater: %s\n", failed->text.c_str());
  }
}

}  // namespace shell
