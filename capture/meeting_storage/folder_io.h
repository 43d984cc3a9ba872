#pragma once

#include "capture/meeting_storage/run.h"
#include "capture/meeting_storage/send.h"
#include "capture/meeting_storage/state.h"

#include <filesystem>

namespace meeting_storage {

// The storage I/O of the real file system, the process's latch and libcurl; what stays open is where
// the token and the sign-in session come from.
class FolderIo : public run::StorageIo {
 public:
  FolderIo(StorageState& state, std::filesystem::path events, Transport transport)
      : state_(state), events_(std::move(events)), client_(std::move(transport)) {}

  common::Result<plan::Contents, std::string> list(const std::filesystem::path& folder, bool audio_flag,
                                                   const plan::Marker& known) override;
  plan::Marker read_marker(const std::filesystem::path& folder) override;
  common::Result<void, std::string> write_marker(const std::filesystem::path& folder,
                                                 const plan::Marker& marker) override;
  common::Result<void, std::string> journal_stored(const std::filesystem::path& folder, const std::string& name,
                                                   const plan::Uploaded& uploaded) override;
  std::optional<files::MeetingJson> meeting_json(const std::filesystem::path& folder) override;
  common::Result<std::filesystem::path, std::string> resolve(std::string_view name) override;
  std::vector<std::string> folders() override;

  std::optional<FolderClaims::Claim> claim(const std::string& name) override { return state_.folders().try_claim(name); }
  std::optional<Latch> latch() override { return state_.latch(); }
  void set_latch(Latch latch) override { state_.set_latch(std::move(latch)); }
  void clear_latch() override { state_.set_latch(std::nullopt); }

  put::Answer send(const std::string& url, const std::string& bearer, const std::filesystem::path& file,
                   std::string_view file_name) override;
  put::Stored stored(const std::string& url, const std::string& bearer) override;
  void pause(std::chrono::seconds length) override;
  std::int64_t now() override;
  void log(std::string_view line) override;

  const std::filesystem::path& events() const { return events_; }

 private:
  StorageState& state_;
  std::filesystem::path events_;
  Client client_;  // one connection for every request of this run
  // The digests of the last listing: an upload of a file that is unchanged since takes its digest
  // instead of reading the file once more for it.
  std::filesystem::path listed_folder_;
  files::Digests listed_;
};

}  // namespace meeting_storage
