/*
 * Answers the web UI's commands by building an `AppIo` for the one call and handing it to the run
 * code. `ready` is the common gate: without a setup or an events folder the status is all defaults
 * and a run answers "off". The shared `StorageState` carries the latch and the folder claims from
 * one call to the next.
 */
#include "capture/meeting_storage/sync.h"

#include "capture/meeting_storage/times.h"

namespace meeting_storage {
namespace {

// The Azure public cloud's blob-service domain.
constexpr std::string_view kBlobDomain = "blob.core.windows.net";

// An absent text becomes an explicit null, so the web UI finds the same five keys in each answer.
nlohmann::ordered_json text_or_null(const std::optional<std::string>& text) {
  return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

}  // namespace

void to_json(nlohmann::ordered_json& json, const StorageStatus& status) {
  json = nlohmann::ordered_json{{"configured", status.configured},
                                {"signedIn", status.signedIn},
                                {"latched", text_or_null(status.latched)},
                                {"account", text_or_null(status.account)},
                                {"container", text_or_null(status.container)}};
}

std::string AppIo::base() const {
  return "https://" + setup_.account + "." + std::string(kBlobDomain) + "/" + setup_.container + "/";
}

std::optional<AppIo> ready(StorageState& state, Host& host) {
  auto setup = host.setup();
  if (!setup) return std::nullopt;
  auto events = host.events();
  if (!events) return std::nullopt;
  return std::optional<AppIo>(std::in_place, state, host, std::move(*setup), std::move(*events),
                              Transport::from_test_environment());
}

StorageStatus storage_sync_status(StorageState& state, Host& host) {
  const bool signed_in = host.signed_in_with_microsoft();
  const auto latch = state.latch();
  const auto session = host.session();
  // A latch of an earlier sign-in session is not reported; the next run clears it.
  std::optional<std::string> latched;
  if (latch && latch->session == session) latched = latch->reason;

  const auto io = ready(state, host);
  // With no setup or events folder `signedIn` stays false too, even for a signed-in user.
  if (!io) return {};
  files::since_of(host.app_data(), times::now_seconds());  // fixes the start point at the first query
  return {true, signed_in, latched, io->setup().account, io->setup().container};
}

run::FolderResult storage_sync_folder(StorageState& state, Host& host, const std::string& folder) {
  auto io = ready(state, host);
  if (!io) return {"off", 0, 0, std::nullopt};
  // Waits here while another run has the folder, then holds it until the return, after
  // `sync_folder` has built its result. Dropping the named variable would release the folder at
  // once.
  const auto claim = state.folders().claim(folder);
  const auto path = io->resolve(folder);
  if (!path) {
    io->log("storage sync: skipped (" + path.error() + ")");
    return run::FolderResult::skipped("not-ours");
  }
  return run::sync_folder(*io, io->base(), folder, *path, io->setup().audio);
}

run::FolderResult storage_sync_sweep(StorageState& state, Host& host, const std::optional<std::string>& exclude) {
  auto io = ready(state, host);
  if (!io) return {"off", 0, 0, std::nullopt};
  // Takes the start point from the same call as the status query, so both work from one value.
  const std::int64_t since = files::since_of(host.app_data(), times::now_seconds());
  return run::sweep(*io, io->base(), since, exclude, io->setup().audio);
}

}  // namespace meeting_storage
