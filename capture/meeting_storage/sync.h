#pragma once

#include "capture/meeting_storage/folder_io.h"
#include "capture/meeting_storage/run.h"
#include "capture/meeting_storage/state.h"

#include "capture/ai_setup/storage_config.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>

// The three storage sync commands of the web UI, written against what they need of the application
// (`Host`). Blocking: the router runs them on the blocking pool.
namespace meeting_storage {

// The application as storage sync sees it.
class Host {
 public:
  virtual ~Host() = default;
  // The setup's meeting-storage block; nothing when the setup file has none or cannot be read.
  virtual std::optional<ai::storage_config::MeetingStorage> setup() = 0;
  // The events folder, when the user's Documents folder can be resolved.
  virtual std::optional<std::filesystem::path> events() = 0;
  // The application's data folder, where the start point file lives.
  virtual std::optional<std::filesystem::path> app_data() = 0;
  // Signed in, with a sign-in that the setup configures, with Microsoft.
  virtual bool signed_in_with_microsoft() = 0;
  virtual std::uint64_t session() = 0;
  // The signed-in user's e-mail address, when one is signed in.
  virtual std::optional<std::string> email() = 0;
  virtual common::Result<AccessToken, AccessDenied> token(bool force) = 0;
};

// The answer of `storage_sync_status`.
struct StorageStatus {
  bool configured = false;
  bool signedIn = false;
  std::optional<std::string> latched;
  std::optional<std::string> account;
  std::optional<std::string> container;

  bool operator==(const StorageStatus&) const = default;
};
void to_json(nlohmann::ordered_json& json, const StorageStatus& status);
inline void PrintTo(const StorageStatus& status, std::ostream* out) { *out << nlohmann::ordered_json(status).dump(); }

// The storage I/O of one command call: the real file system and uploads, the host's token and session.
class AppIo final : public FolderIo {
 public:
  AppIo(StorageState& state, Host& host, ai::storage_config::MeetingStorage setup, std::filesystem::path events, Transport transport)
      : FolderIo(state, std::move(events), std::move(transport)), host_(host), setup_(std::move(setup)) {}

  common::Result<AccessToken, AccessDenied> token(bool force) override { return host_.token(force); }
  std::uint64_t session() override { return host_.session(); }
  std::optional<std::string> signed_in_email() override { return host_.email(); }

  const ai::storage_config::MeetingStorage& setup() const { return setup_; }
  // "https://<account>.blob.core.windows.net/<container>/"
  std::string base() const;

 private:
  Host& host_;
  ai::storage_config::MeetingStorage setup_;
};

// An `AppIo` when meeting storage is configured and the events folder is known.
std::optional<AppIo> ready(StorageState& state, Host& host);

StorageStatus storage_sync_status(StorageState& state, Host& host);
run::FolderResult storage_sync_folder(StorageState& state, Host& host, const std::string& folder);
run::FolderResult storage_sync_sweep(StorageState& state, Host& host, const std::optional<std::string>& exclude);

}  // namespace meeting_storage
