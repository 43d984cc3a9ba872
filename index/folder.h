#pragma once

// The meeting folder reader: lists the candidate meeting folders under the events folder, derives a
// title and a start time from a folder name, and reads one folder's meeting.json, marker files,
// photo files and text files into a meeting record with its passages. Reads only; never follows a
// symbolic link out of the events folder.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include "index/passages.h"
#include "common/result.h"

namespace folder {

enum class Kind { live, upload, link };
enum class Role { participant, organizer, attendee };

std::string_view kind_word(Kind kind);
std::string_view role_word(Role role);

struct Person {
  std::string name;
  std::string key;  // the name in Unicode lower case
  Role role = Role::participant;

  bool operator==(const Person&) const = default;
};

// Where the meeting's start comes from, with its value.
struct FolderDate {
  std::string local_text;  // "yyyy-mm-dd hh:mm:ss", local time of this computer
  bool operator==(const FolderDate&) const = default;
};
struct MetaDate {
  std::int64_t ms;  // from meeting.json's startedAt
  bool operator==(const MetaDate&) const = default;
};
struct ModifiedDate {
  std::int64_t ms;  // the folder's modification time
  bool operator==(const ModifiedDate&) const = default;
};
using Date = std::variant<FolderDate, MetaDate, ModifiedDate>;

// "folder", "meta" or "modified".
std::string_view date_source(const Date& date);

struct MeetingMeta {
  std::string id;
  std::string title;
  Date date = ModifiedDate{0};
  std::optional<std::int64_t> length_s;
  bool ended = false;
  Kind kind = Kind::live;
  bool account = false;
  std::uint32_t photos = 0;
  std::uint32_t screenshots = 0;
  bool meta_ok = true;
  std::optional<std::string> topic;
  std::optional<std::string> refs;
  bool dual = false;
  std::vector<Person> people;

  bool operator==(const MeetingMeta&) const = default;
};

struct FileStat {
  std::string name;
  std::string text;  // complete lines only, each ending in a line feed
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
};

// Why the index holds none, or only a part, of a text file.
inline constexpr std::string_view kNotUtf8 = "not_utf8";    // UTF-16 or UTF-32 text: left out
inline constexpr std::string_view kTooLarge = "too_large";  // over the byte limit: its start only
inline constexpr std::string_view kUnreadable = "unreadable";  // could not be read: left out

// A text file of a meeting that the index could not take whole, or its meeting.json that could not
// be read (the meeting is then read as with a broken one), and why.
struct LeftOut {
  std::string file;
  std::string_view reason;  // kNotUtf8, kTooLarge or kUnreadable

  bool operator==(const LeftOut&) const = default;
};

struct MeetingRead {
  MeetingMeta meta;
  std::vector<FileStat> files;             // in file name order
  std::vector<passages::Passage> passages;  // the title passage first
  std::vector<LeftOut> left_out;           // in file name order
};

// The folder holds no meeting.
struct NoMeeting {};

using ReadOutcome = std::variant<MeetingRead, NoMeeting>;

struct Folders {
  std::vector<std::string> names;     // the meeting folders, in byte order
  std::vector<std::string> not_utf8;  // directories left out because their names are not UTF-8
};

// The meeting folders under the events folder, and the directories that cannot be meetings of
// the index because their names are not UTF-8.
common::Result<Folders, std::error_code> list_folders(const std::filesystem::path& events);

// True when the name is safe to use as one path component.
bool plain_name(std::string_view name);

// The canonical path of a plain-named real directory directly inside the events folder.
std::optional<std::filesystem::path> resolve(const std::filesystem::path& events, std::string_view name);

// `resolve` against an events folder already made canonical, for callers that resolve many names.
std::optional<std::filesystem::path> resolve_in(const std::filesystem::path& canonical_events, std::string_view name);

// The canonical events folder, or nothing when it cannot be resolved.
std::optional<std::filesystem::path> canonical_events(const std::filesystem::path& events);

struct NameParts {
  std::string_view title;
  std::optional<std::string> date_text;  // "yyyy-mm-dd hh:mm:ss"
};

// The title part and the date and time of a folder name "<title>_<yyyy-mm-dd>_<hhmm[ss]>".
NameParts name_parts(std::string_view name);

// An ISO 8601 time stamp with a zone, as milliseconds since the Unix epoch.
std::optional<std::int64_t> parse_iso_ms(std::string_view text);

// Day number of a proleptic Gregorian date; 0 for 1970-01-01.
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day);

// Milliseconds since the Unix epoch of the path's last modification (links followed); 0 when it
// cannot be read or lies before the epoch.
std::int64_t modified_ms(const std::filesystem::path& path);

// The number of regular "photo_<digits>.<letters or digits>" files in the folder.
std::uint32_t photo_files(const std::filesystem::path& folder);

// True for a "photo_<digits>.<letters or digits>" name.
bool is_photo_name(std::string_view name);

Kind kind_of(const std::filesystem::path& folder, bool upload);

// Adds a person unless the trimmed text is empty or its key is already in the list.
void people(std::vector<Person>& list, std::string_view text, Role role);

// The whole file, read without following a link; at most `limit` bytes when one is given. The file
// may have been swapped for something else since it was listed: it is opened without waiting (a
// FIFO would block the writer for good) and must still be a regular file.
common::Result<std::string, std::error_code> read_bytes(const std::filesystem::path& path,
                                                         std::optional<std::uint64_t> limit);

// The largest "meeting.json" that is read; a larger one counts as broken.
inline constexpr std::uint64_t kMetaLimit = 4 * 1024 * 1024;

// Reads one meeting folder. `previous` is what the index holds for it; text files are read up to
// `byte_limit` bytes. A file still being appended to is cut at its last line feed; a summary, and
// every file of a meeting that is over, read to its end keeps its last line with or without one.
common::Result<ReadOutcome, std::error_code> read_meeting(const std::filesystem::path& path, std::string_view name,
                                                          const std::optional<MeetingMeta>& previous,
                                                          std::uint64_t byte_limit);

}  // namespace folder
