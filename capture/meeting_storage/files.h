#pragma once

#include "capture/meeting_storage/digest.h"
#include "capture/meeting_storage/plan.h"

#include "common/result.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

// What storage sync reads and writes in the meeting folders and the application's data folder.
// Blocking: callers run these on the blocking pool.
namespace meeting_storage::files {

// The digests a listing made, by file name, for the upload to take over while a file is unchanged.
using Digests = std::map<std::string, digest::FileDigest>;

// The uploadable plain files of a folder with their Base64 MD5s, in directory order. Names that are
// not UTF-8 or not allowed and entries that are not regular files by their own type are left out; an
// allowed file that cannot be read is listed as unreadable with the error's text; a folder or entry
// that cannot be read fails the listing. Each file's whole digest goes to `digests` when given.
common::Result<plan::Contents, std::string> list_dir(const std::filesystem::path& folder, bool audio_flag,
                                                    Digests* digests = nullptr);

// The folder's marker; a missing, unreadable or damaged one is the empty marker.
plan::Marker read_marker(const std::filesystem::path& folder);
// Replaces the folder's marker through "storage-sync.json.tmp"; the error's text on failure.
common::Result<void, std::string> write_marker(const std::filesystem::path& folder, const plan::Marker& marker);

struct MeetingJson {
  std::string text;
  std::int64_t modified = 0;  // whole Unix seconds
};
// The folder's meeting.json when it is a regular file by its own type (a link counts as absent) that
// reads as UTF-8, with a modification time not before the epoch.
std::optional<MeetingJson> meeting_json(const std::filesystem::path& folder);

// The start point of the folder sweep, kept in "meeting-storage.json" of the data folder: read when it
// holds an integer "since", else set to `now` (written when possible). Without a data folder: `now`.
std::int64_t since_of(const std::optional<std::filesystem::path>& data_folder, std::int64_t now);

// Whether the bytes are well-formed UTF-8.
bool valid_utf8(std::string_view text);

}  // namespace meeting_storage::files
