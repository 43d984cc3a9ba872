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
// that cannot be read fails the listing. A file that still has the stamp `known` records for it is
// not read again: its recorded MD5 is taken. Each digest read goes to `digests` when given.
common::Result<plan::Contents, std::string> list_dir(const std::filesystem::path& folder, bool audio_flag,
                                                    Digests* digests = nullptr, const plan::Marker* known = nullptr);

// The folder's marker with its journal applied; a missing, unreadable or damaged marker is the empty
// marker.
plan::Marker read_marker(const std::filesystem::path& folder);
// Replaces the folder's marker through "storage-sync.json.tmp", flushed to disk, then removes the
// journal it now holds; the error's text on failure.
common::Result<void, std::string> write_marker(const std::filesystem::path& folder, const plan::Marker& marker);
// Appends one stored file to the folder's journal, without waiting for the disk: an end of the
// application loses at most the file whose upload was under way.
common::Result<void, std::string> journal_stored(const std::filesystem::path& folder, const std::string& name,
                                                 const plan::Uploaded& uploaded);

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
