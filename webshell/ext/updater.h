#pragma once

#include "common/result.h"
#include "webshell/ext/install.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Signed updates: asks a feed whether a newer release exists, downloads its archive, checks the
// archive's minisign signature against the configured public key before anything opens it, installs
// it over the application's folder and restarts the program.
//
// The feed answers 204 when there is no update, or 200 with a JSON manifest:
//   {"version": "1.2.0", "notes": "…" or null, "url": "https://…/zemly-1.2.0-linux-x86_64.tar.gz",
//    "signature": "<the text of the archive's .minisig file>"}
// The archive is a gzip-compressed tar holding the programs at its top level. The signature's trusted
// comment (which the signature covers) names the release's version as a field "version:1.2.0"
// (fields apart by tabs or spaces, as in minisign's own "timestamp:…\tfile:…"): an archive is taken
// only for the version it was signed as, so an older signed release cannot pass as a newer one.
namespace webshell::ext::updater {

struct Settings {
  std::vector<std::string> endpoints;  // feed addresses, tried in order; may hold the placeholders below
  std::string pubkey;                  // Base64 of a minisign public-key file (both lines)
  std::map<std::string, std::string> headers;  // sent with the feed request and the download
  std::chrono::seconds connect_timeout{30};
  // A transfer slower than this many bytes a second for low_speed_time is aborted.
  long low_speed_limit = 1;
  std::chrono::seconds low_speed_time{60};
  // The largest feed answer and release archive taken; either one larger fails.
  std::uint64_t max_feed_bytes = 64 * 1024;
  std::uint64_t max_archive_bytes = 512ull * 1024 * 1024;
};

// What the feed address's "{{target}}", "{{arch}}" and "{{current_version}}" become.
struct Platform {
  std::string target;           // "linux"
  std::string arch;             // the machine, e.g. "x86_64"
  std::string current_version;  // the running application's version
};

// The running system's target and architecture with this version.
Platform this_platform(std::string current_version);

struct Update {
  std::string version;
  std::optional<std::string> notes;
  std::string url;        // the release archive
  std::string signature;  // the minisign signature file's text
};

// A downloaded archive whose signature has been verified: a file in the temporary folder, removed
// when the Archive goes.
class Archive {
 public:
  Archive(Update update, std::filesystem::path file) : update_(std::move(update)), file_(std::move(file)) {}
  ~Archive();
  Archive(Archive&& other) noexcept : update_(std::move(other.update_)), file_(std::exchange(other.file_, {})) {}
  Archive& operator=(Archive&&) = delete;
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;

  const Update& update() const { return update_; }
  const std::filesystem::path& file() const { return file_; }

 private:
  Update update_;
  std::filesystem::path file_;
};

// Called for every chunk received: its size and the size the server announced, if any.
using OnChunk = std::function<void(std::size_t chunk, std::optional<std::uint64_t> total)>;

// A feed address with the placeholders replaced.
std::string expand(std::string_view endpoint, const Platform& platform);

// Parses the feed's 200 answer; an update only when its version is newer than the current one.
common::Result<std::optional<Update>> read_manifest(std::string_view body, std::string_view current_version);

// The version that a signature's trusted comment names (its "version:" field), if any.
std::optional<std::string> signed_version(std::string_view trusted_comment);

class Updater {
 public:
  // `install_folder` holds the programs; `program` is the name of the one that restart executes.
  // Fails on an unusable public key or an endpoint address that does not parse or would send the
  // headers in clear (only https, or http to the loopback host).
  static common::Result<Updater> create(Settings settings, Platform platform, std::filesystem::path install_folder,
                                  std::string program, std::vector<std::string> required_programs);

  // Asks the endpoints in order; the first that answers decides.
  common::Result<std::optional<Update>> check() const;

  // Stops sending a header (the feed's bearer token never goes to the archive host).
  void remove_header(std::string_view name);

  // Downloads the archive into a temporary file, hashing it on the way, and verifies its signature
  // (which must be prehashed, minisign's default).
  common::Result<Archive> download(const Update& update, const OnChunk& on_chunk) const;

  // Installs the archive's required programs in the install folder as a pending update (see install.h).
  std::optional<install::Failure> install(const Archive& archive, install::FileSystem& fs) const;
  std::optional<install::Failure> install(const Archive& archive) const;
  // Puts the programs that the pending update replaced back (see install.h).
  std::optional<install::Failure> roll_back(install::FileSystem& fs) const;
  // Undoes the install before its restart (install::undo): the release is offered again later.
  std::optional<install::Failure> undo(install::FileSystem& fs) const;

  const std::filesystem::path& install_folder() const { return install_folder_; }

  // What restart executes: the new version of the program, where an install leaves it until the
  // update is confirmed.
  const std::filesystem::path& program_path() const { return program_path_; }

 private:
  Updater() = default;
  Settings settings_;
  Platform platform_;
  std::filesystem::path install_folder_;
  std::filesystem::path program_path_;
  std::vector<std::string> required_programs_;
};

// Executes the program in place of this process; answers only when that failed.
std::string restart(const std::filesystem::path& program);

}  // namespace webshell::ext::updater
