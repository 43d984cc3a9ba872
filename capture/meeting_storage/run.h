#pragma once

#include "capture/meeting_storage/files.h"
#include "capture/meeting_storage/plan.h"
#include "capture/meeting_storage/put.h"
#include "capture/meeting_storage/state.h"
#include "capture/meeting_storage/token.h"

#include "common/result.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

// Storage sync runs: one file with its retries and token renewal, one folder, and the sweep over the
// events folder. Written against `StorageIo`; blocking, so they run on the blocking pool.
namespace meeting_storage::run {

// What a run needs of the world.
class StorageIo {
 public:
  virtual ~StorageIo() = default;

  // The storage token; `force` bypasses the token cache.
  virtual common::Result<AccessToken, AccessDenied> token(bool force) = 0;
  virtual common::Result<plan::Contents, std::string> list(const std::filesystem::path& folder, bool audio_flag,
                                                           const plan::Marker& known) = 0;
  virtual plan::Marker read_marker(const std::filesystem::path& folder) = 0;
  virtual common::Result<void, std::string> write_marker(const std::filesystem::path& folder,
                                                         const plan::Marker& marker) = 0;
  // Notes one stored file beside the marker, until the marker is written.
  virtual common::Result<void, std::string> journal_stored(const std::filesystem::path& folder, const std::string& name,
                                                           const plan::Uploaded& uploaded) = 0;
  virtual std::optional<files::MeetingJson> meeting_json(const std::filesystem::path& folder) = 0;
  // The canonical path of a folder directly inside the events folder, or why there is none.
  virtual common::Result<std::filesystem::path, std::string> resolve(std::string_view name) = 0;
  // The names of the events folder's sub-folders (not links), byte-wise ascending; empty when it
  // cannot be listed.
  virtual std::vector<std::string> folders() = 0;

  // Holds the folder for this run; none while another run holds it.
  virtual std::optional<FolderClaims::Claim> claim(const std::string& name) = 0;

  virtual std::optional<Latch> latch() = 0;
  virtual void set_latch(Latch latch) = 0;
  virtual void clear_latch() = 0;
  // The current sign-in session number.
  virtual std::uint64_t session() = 0;
  // The e-mail address of the signed-in user, when one is signed in.
  virtual std::optional<std::string> signed_in_email() = 0;

  // One Put Blob attempt.
  virtual put::Answer send(const std::string& url, const std::string& bearer, const std::filesystem::path& file,
                           std::string_view file_name) = 0;
  // One Get Blob Properties request.
  virtual put::Stored stored(const std::string& url, const std::string& bearer) = 0;
  // The wait between attempts.
  virtual void pause(std::chrono::seconds length) = 0;
  // The current time in whole Unix seconds.
  virtual std::int64_t now() = 0;
  // One diagnostic line (without its line feed).
  virtual void log(std::string_view line) = 0;
};

// A file that is not in storage yet, and why, in words.
struct Pending {
  std::string file;
  std::string reason;

  bool operator==(const Pending&) const = default;
};

struct FolderResult {
  FolderResult() = default;
  FolderResult(std::string status, std::uint32_t uploaded, std::uint32_t failed, std::optional<std::string> code,
               std::vector<Pending> pending = {})
      : status(std::move(status)), uploaded(uploaded), failed(failed), code(std::move(code)), pending(std::move(pending)) {}

  std::string status;  // "synced", "partial", "off" or "skipped"
  std::uint32_t uploaded = 0;
  std::uint32_t failed = 0;
  std::optional<std::string> code;
  std::vector<Pending> pending;  // in a sweep, each prefixed with its folder's name and "/"

  static FolderResult skipped(std::string code) { return {"skipped", 0, 0, std::move(code)}; }
  bool operator==(const FolderResult&) const = default;
};
void to_json(nlohmann::ordered_json& json, const FolderResult& result);
inline void PrintTo(const FolderResult& result, std::ostream* out) { *out << nlohmann::ordered_json(result).dump(); }

struct PutOutcome {
  enum class Kind { Stored, Denied, Failed, Unanswered };
  Kind kind;
  std::optional<std::string> code;  // Denied: the reason; Failed: the code; Unanswered: maybe a code

  bool operator==(const PutOutcome&) const = default;
};

// Sends one file: up to three counted attempts with pauses of 1 s and 5 s, plus one immediate repetition
// after a forced token renewal. A renewed token replaces `token` for the rest of the run.
PutOutcome put_file(StorageIo& io, std::string_view base, AccessToken& token, std::string_view folder_name,
                    std::string_view file_name, const std::filesystem::path& file);

// Switches storage off for the session: logs, sets the latch, answers "off" with the reason.
FolderResult latch_off(StorageIo& io, std::uint64_t session, const std::string& reason, std::uint32_t uploaded,
                       std::uint32_t failed);

// Uploads what changed in one meeting folder, then its marker. The marker records where its files
// went: files recorded for another account, container, owner or folder name are sent again, and those
// of a marker without a destination are looked up in storage first.
FolderResult sync_folder(StorageIo& io, std::string_view base, std::string_view folder_name,
                         const std::filesystem::path& folder, bool audio_flag);

// Runs, one after the other, every meeting folder that no other run holds of the events folder whose
// sync was begun before (its marker records a
// file or a destination) or that started at or after `since`, leaving out `exclude`; the first "off"
// ends it.
FolderResult sweep(StorageIo& io, std::string_view base, std::int64_t since, const std::optional<std::string>& exclude,
                   bool audio_flag);

// A name without "/", ":", "\", NUL or "..", not empty and not starting with ".".
bool plain_name(std::string_view name);

}  // namespace meeting_storage::run
