#pragma once

#include "capture/meeting_storage/digest.h"

#include "common/result.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The pure decisions of storage sync: which files of a meeting folder may go up, which need to go up
// now and in what order, the upload marker kept in each folder, and what meeting.json says about the
// meeting.
namespace meeting_storage::plan {

// One uploaded file as the marker records it.
struct Uploaded {
  std::string md5B64;      // standard Base64 of the MD5 of the file as listed before the upload
  std::string uploadedAt;  // RFC 3339, UTC, whole seconds, "Z"
  // The file's stamp when it was read for `md5B64`: while the file keeps it, it need not be read again.
  std::optional<digest::Stamp> stamp = std::nullopt;

  bool operator==(const Uploaded&) const = default;
};

// Where a folder's files go: the storage account, its container and the blob path of the folder
// ("<owner's e-mail>/<folder name>").
struct Destination {
  std::string account;
  std::string container;
  std::string path;

  bool operator==(const Destination&) const = default;
};

// The destination of a folder for the storage base address "<scheme>://<account>.<domain>/<container>/".
Destination destination(std::string_view base, std::string_view owner, std::string_view folder_name);

// The upload marker "storage-sync.json".
struct Marker {
  std::map<std::string, Uploaded> files;  // byte-wise name order
  // Where `files` went. A marker of an older version has none: where its files are is unknown until
  // the storage is asked.
  std::optional<Destination> destination;
  std::optional<std::string> sent;  // `digest()` as it stood when the marker itself last went up

  // Base64 MD5 of `files` as compact JSON, with the destination when there is one.
  std::string digest() const;
  // Whether the stored copy of the marker lags behind: never for an empty marker without a
  // destination. A run writes the destination before its first upload, so a folder whose run did not
  // finish keeps a stale marker until one does.
  bool blob_stale() const;

  bool operator==(const Marker&) const = default;
};

// The marker file's name inside each meeting folder.
inline constexpr std::string_view kMarkerFile = "storage-sync.json";
// The files stored since the marker was last written, one JSON line each, beside it until it is.
inline constexpr std::string_view kJournalFile = "storage-sync.journal";

// The edition identifier the web UI writes as meeting.json "recordedBy".
inline constexpr std::string_view kMark = "zemly-kest";

// One file of a folder listing: its name and the standard Base64 MD5 of its bytes.
using Entry = std::pair<std::string, std::string>;
using Listing = std::vector<Entry>;

// What a folder listing found: the files with their digests, and the files that could not be read,
// each with why.
struct Contents {
  Listing files;
  std::vector<Entry> unreadable;
  std::map<std::string, digest::Stamp> stamps;  // of the files whose stamp held while they were read

  bool operator==(const Contents&) const = default;
};

// Name patterns. The audio pattern takes the uploaded recording of any format, its extension
// (lower-case letters and digits) optional. `allowed` switches the audio pattern on with the setup's audio flag.
bool photo(std::string_view name);
bool audio(std::string_view name);
bool allowed(std::string_view name, bool audio_flag);

// The names of the listing to upload now (new or changed since the marker), in upload order: text and
// JSON first, then audio, then photos, each group in byte-wise name order.
std::vector<std::string> to_upload(const Listing& listing, const Marker& marker, bool audio_flag);

// The marker file's text (indented JSON and a final line feed), or the serialiser's message.
common::Result<std::string, std::string> marker_text(const Marker& marker);
// The marker read from its file's text; a text that is not a marker gives the empty marker.
Marker parse_marker(std::string_view text);

// One journal line (compact JSON and a line feed) for a stored file.
std::string journal_line(const std::string& name, const Uploaded& uploaded);
// Applies the journal's complete lines to the marker; a line that does not parse (one cut short by an
// end in the middle of its write) is left out.
void apply_journal(Marker& marker, std::string_view journal);

// Whether meeting.json says this application recorded the meeting ("recordedBy" equal to `mark`).
bool has_mark(std::string_view meeting_json, std::string_view mark);
// The meeting's "startedAt" in Unix seconds, or `fallback` when it is missing or not RFC 3339.
std::int64_t started_at(std::string_view meeting_json, std::int64_t fallback);

}  // namespace meeting_storage::plan
