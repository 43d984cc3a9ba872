/*
 * Turns a meeting folder on disk into metadata, kept texts and the passages cut from them. Listing
 * accepts only plainly named directories that sit directly inside the events folder. Reading one
 * meeting settles the metadata first, from meeting.json, from what was known before, or from the
 * folder's name and files. The text files come after it, because whether the meeting has ended
 * helps decide if a last line is complete. The title passage is built last, from values gathered
 * along the way. A text file that cannot be read is listed as left out and does not fail the
 * meeting.
 */
#include "index/folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <limits>

#include "common/json_strict.h"
#include "common/text.h"
#include "index/entries.h"

namespace folder {

namespace {

using common::text::trim;
using Json = nlohmann::json;

// Must be called right after the failed call, before anything else can change errno.
std::error_code last_errno() { return {errno, std::generic_category()}; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool all_digits(std::string_view text) { return !text.empty() && std::all_of(text.begin(), text.end(), is_digit); }

// Expects digits only, which callers check first; they pass at most four, so the value cannot
// overflow.
unsigned number(std::string_view digits) {
  unsigned value = 0;
  for (char c : digits) value = value * 10 + static_cast<unsigned>(c - '0');
  return value;
}

bool is_leap(std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month must be 1 to 12, as it indexes the table. February has 29 days in 2000 but 28 in 1900,
// since a century year is a leap year only when 400 divides it.
unsigned days_in_month(std::int64_t year, unsigned month) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap(year) ? 29 : kDays[month - 1];
}

// "yyyy-mm-dd_" at the start of the text.
bool starts_with_date(std::string_view rest) {
  // The length is tested first so that the fixed positions exist. Only the shape is checked here,
  // not whether month and day are in range.
  return rest.size() >= 11 && all_digits(rest.substr(0, 4)) && rest[4] == '-' && all_digits(rest.substr(5, 2)) &&
         rest[7] == '-' && all_digits(rest.substr(8, 2)) && rest[10] == '_';
}

}  // namespace

common::Result<std::string, std::error_code> read_bytes(const std::filesystem::path& path,
                                                         std::optional<std::uint64_t> limit) {
  // O_NOFOLLOW refuses a link as the last part of the path, and O_NONBLOCK keeps the open from
  // waiting on a named pipe. The type is then checked on the descriptor, so it is that of the file
  // really opened.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return common::err(last_errno());
  entries::Fd owner(fd);
  struct stat st{};
  if (::fstat(fd, &st) != 0) return common::err(last_errno());
  if (!S_ISREG(st.st_mode)) return common::err(std::make_error_code(std::errc::invalid_argument));
  std::string bytes;
  char buffer[65536];
  // At most `limit` bytes come back, with no sign that more followed. With a limit of 100000 the
  // first read asks for 65536 bytes and, if it gets them, the next for 34464. Callers that must
  // notice a longer file compare sizes or ask for one byte more.
  while (!limit || bytes.size() < *limit) {
    std::size_t want = sizeof buffer;
    if (limit) want = std::min<std::uint64_t>(want, *limit - bytes.size());
    ssize_t got = ::read(fd, buffer, want);
    if (got < 0) {
      // A signal interrupted the read before it got any data, so it is tried again.
      if (errno == EINTR) continue;
      return common::err(last_errno());
    }
    if (got == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  return bytes;
}

namespace {

// The complete lines of a file's bytes. In a file still being appended to, what follows the last
// line feed is still being written and waits for a later scan. A file written whole and read to its
// end has no such piece: its last line counts even without a line feed (a summary is saved exactly
// as received), and it gets one here so that every reader of the kept text counts that line.
std::string complete_text(std::string bytes, bool whole) {
  // "a\nb" becomes "a\nb\n" when whole and "a\n" when not; text without a line feed that is not
  // whole becomes empty. A whole text already ending in a line feed takes the second branch, which
  // then cuts nothing.
  if (whole && !bytes.empty() && bytes.back() != '\n') {
    bytes.push_back('\n');
  } else {
    std::size_t last_feed = bytes.rfind('\n');
    bytes.resize(last_feed == std::string::npos ? 0 : last_feed + 1);
  }
  // Repair comes after the cut, so a character only half written at the end is dropped with its
  // line and does not turn into U+FFFD.
  return entries::to_valid_utf8(std::move(bytes));
}

// How far into a file `wide_text` looks.
constexpr std::size_t kWideHead = 512;

// Text in UTF-16 or UTF-32: a byte-order mark of either, a NUL among the first two bytes, or NULs
// in the file's head that stand mostly every other byte. UTF-8 text holds no NUL, while UTF-16
// puts one beside every Latin letter, digit, space and line feed, on the same side of each pair of
// bytes, also where the text starts with other letters. A stray NUL, or a run of them where a file
// was cut short by a crash, is not such text. Such a file read as UTF-8 would index a NUL between
// every letter.
bool wide_text(std::string_view bytes) {
  // The little-endian UTF-32 mark begins with the same two bytes as the UTF-16 one, and the
  // big-endian UTF-32 mark begins with NULs, so these three tests cover all four marks.
  if (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF") ||
      bytes.substr(0, 2).find('\0') != std::string_view::npos) {
    return true;
  }
  std::string_view head = bytes.substr(0, kWideHead);
  std::size_t nuls[2] = {0, 0};
  for (std::size_t at = 0; at < head.size(); ++at) {
    if (head[at] == '\0') ++nuls[at % 2];
  }
  // With 10 NULs on one side and 4 on the other the text counts as wide, since 10 is at least 8;
  // with 10 and 6 it does not. A run of 100 NULs splits into 50 and 50 and fails as well.
  const auto [fewer, more] = std::minmax(nuls[0], nuls[1]);
  return more >= 2 && more >= 2 * fewer;
}

// A member that is a string with something in it after trimming, trimmed.
std::optional<std::string> text_member(const Json& object, const char* key) {
  // An absent member, one of another type and a blank string all give nothing, so callers can
  // simply fall through to their next source.
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  std::string_view value = trim(it->get_ref<const std::string&>());
  if (value.empty()) return std::nullopt;
  return std::string(value);
}

// "weekly-sync_2024-05-06_0930" gives "weekly sync".
std::string folder_title(std::string_view name) {
  std::string title(name_parts(name).title);
  std::replace(title.begin(), title.end(), '-', ' ');
  return title;
}

Date folder_date(const std::filesystem::path& path, std::string_view name) {
  // A date in the name wins over the modification time, which moves whenever entries are added to
  // or removed from the folder.
  if (auto text = name_parts(name).date_text) return FolderDate{*text};
  return ModifiedDate{modified_ms(path)};
}

// The metadata of a folder read without a usable meeting.json.
MeetingMeta meta_from_folder(const std::filesystem::path& path, std::string_view name, bool meta_ok) {
  MeetingMeta meta;
  meta.id = std::string(name);
  meta.title = folder_title(name);
  meta.date = folder_date(path, name);
  meta.kind = kind_of(path, false);
  // With no end time to go by, a live meeting counts as still running, so the last line of its
  // transcript waits until it has a line feed.
  meta.ended = meta.kind != Kind::live;
  meta.account = entries::is_regular(path / "zemly-account.json");
  meta.photos = photo_files(path);
  meta.meta_ok = meta_ok;
  return meta;
}

// What is known before the text files are read: the metadata, the kind of each visual by file name
// for cutting passages, and the values that go into the title passage.
struct Described {
  MeetingMeta meta;
  passages::VisualKinds kinds;
  std::vector<std::string> title_values;
};

std::optional<std::int64_t> iso_member(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return parse_iso_ms(it->get_ref<const std::string&>());
}

// A number of seconds of 0 or more, rounded down; beyond the 64-bit range it stays at the largest.
std::int64_t whole_seconds(const Json& number) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  // Integers are handled apart from fractions because a double cannot hold every 64-bit integer
  // exactly.
  if (number.is_number_unsigned()) {
    return static_cast<std::int64_t>(std::min<std::uint64_t>(number.get<std::uint64_t>(), kMax));
  }
  if (number.is_number_integer()) return number.get<std::int64_t>();
  double value = number.get<double>();
  // The largest 64-bit integer rounds up to 2^63 as a double, which no longer fits, so the
  // comparison includes equality. Converting such a value would be undefined behaviour.
  return value >= static_cast<double>(kMax) ? kMax : static_cast<std::int64_t>(value);
}

// The metadata of a meeting.json object that does not say "ask".
Described meta_from_json(const Json& json, const std::filesystem::path& path, std::string_view name) {
  // `calendar` is a reference, so its fallback must outlive this expression. An empty object lets
  // the lookups below run without asking whether there is a calendar event.
  static const Json kEmpty = Json::object();
  auto calendar_it = json.find("calendarEvent");
  const Json& calendar = calendar_it != json.end() && calendar_it->is_object() ? *calendar_it : kEmpty;

  Described out;
  MeetingMeta& meta = out.meta;
  meta.id = std::string(name);

  auto started = iso_member(json, "startedAt");
  auto ended = iso_member(json, "endedAt");
  if (started) {
    meta.date = MetaDate{*started};
  } else {
    meta.date = folder_date(path, name);
  }

  // A usable duration wins over the two times. Without one, a start of 10:00:00.000 and an end of
  // 10:00:59.900 give 59 seconds, and an end before the start sets no length.
  auto duration = json.find("durationSeconds");
  if (duration != json.end() && duration->is_number() && duration->get<double>() >= 0) {
    meta.length_s = whole_seconds(*duration);
  } else if (started && ended && *ended >= *started) {
    meta.length_s = (*ended - *started) / 1000;
  }

  auto source = text_member(json, "source");
  meta.kind = kind_of(path, source == "file-upload");

  auto visuals = json.find("visuals");
  // An array settles the counts even when it is empty; the files on disk are counted only when
  // there is no array.
  if (visuals != json.end() && visuals->is_array()) {
    for (const Json& visual : *visuals) {
      // An entry that is not an object, or has another kind, still counts as a photo. Only entries
      // that name a file get into the map, and a later entry for the same file replaces the
      // earlier one.
      bool screenshot = visual.is_object() && text_member(visual, "kind") == "screenshot";
      ++(screenshot ? meta.screenshots : meta.photos);
      if (!visual.is_object()) continue;
      if (auto file = text_member(visual, "file")) out.kinds[*file] = screenshot ? "screenshot" : "photo";
    }
  } else {
    meta.photos = photo_files(path);
  }

  auto name_text = text_member(json, "name");
  auto calendar_title = text_member(calendar, "title");
  // The meeting's own name comes before the calendar's title, and the folder name is the last
  // resort.
  meta.title = name_text ? *name_text : calendar_title ? *calendar_title : folder_title(name);

  meta.ended = ended.has_value() || meta.kind != Kind::live;
  meta.account = entries::is_regular(path / "zemly-account.json");

  // The order of these three sources matters: `people` keeps the first entry for a name, so
  // someone listed as participant and attendee stays a participant.
  auto participants = text_member(json, "participants");
  if (participants) {
    std::string_view rest = *participants;
    for (;;) {
      // "A, B;\nC" is cut into "A", " B", "" and "C"; `people` trims the pieces and drops the
      // empty one.
      std::size_t cut = rest.find_first_of(",;\n\r");
      people(meta.people, rest.substr(0, cut), Role::participant);
      if (cut == std::string_view::npos) break;
      rest.remove_prefix(cut + 1);
    }
  }
  if (auto organizer = calendar.find("organizer"); organizer != calendar.end() && organizer->is_string()) {
    people(meta.people, organizer->get_ref<const std::string&>(), Role::organizer);
  }
  if (auto attendees = calendar.find("attendees"); attendees != calendar.end() && attendees->is_array()) {
    for (const Json& attendee : *attendees) {
      if (!attendee.is_object()) continue;
      auto who = text_member(attendee, "name");
      if (!who) who = text_member(attendee, "email");
      if (who) people(meta.people, *who, Role::attendee);
    }
  }

  meta.topic = text_member(json, "topic");
  meta.refs = text_member(json, "references");
  auto dual = json.find("dual");
  meta.dual = dual != json.end() && dual->is_boolean() && dual->get<bool>();
  meta.meta_ok = true;

  // The title part of the folder name is not added here, because `read_text_files` adds it for
  // every meeting.
  for (const auto& value : {name_text, meta.topic, participants, meta.refs, calendar_title}) {
    if (value) out.title_values.push_back(*value);
  }
  return out;
}

// A broken meeting.json keeps what the index last knew about the meeting.
Described meta_from_previous(const MeetingMeta& previous) {
  // The earlier `ended` is carried over as well and still decides whether last lines are complete.
  // The map of visual kinds starts empty.
  Described out{previous, {}, {previous.title}};
  out.meta.meta_ok = false;
  if (previous.topic) out.title_values.push_back(*previous.topic);
  if (previous.refs) out.title_values.push_back(*previous.refs);
  return out;
}

// Reads the text files of the folder into the meeting.
common::Result<MeetingRead, std::error_code> read_text_files(const std::filesystem::path& path,
                                                              std::string_view name, Described described,
                                                              std::uint64_t byte_limit) {
  std::vector<std::string> names;
  auto listed = entries::for_each(path, [&](std::string_view entry, const struct stat* st) {
    // The metadata is the entry's own, so a link to a text file is passed over here.
    if (st != nullptr && S_ISREG(st->st_mode) && passages::file_kind(entry)) names.emplace_back(entry);
  });
  if (!listed) return common::err(listed.error());
  // A listing comes in no fixed order; sorting gives the passages and the left-out files the same
  // order on every read.
  std::sort(names.begin(), names.end());

  MeetingRead read;
  read.passages.emplace_back();  // the title passage, made last
  std::vector<std::string> title_values = std::move(described.title_values);
  for (const std::string& file : names) {
    std::filesystem::path file_path = path / file;
    // A file that cannot be read leaves out only itself; one removed since the listing is gone.
    const auto leave_out = [&](const std::error_code& error) {
      if (error.value() != ENOENT) read.left_out.push_back({file, kUnreadable});
    };
    struct stat st{};
    // Size and time are taken before the bytes. If the file grows in between, the newer text
    // carries an older stamp, and not a newer stamp that would hide unread text.
    if (::stat(file_path.c_str(), &st) != 0) {
      leave_out(last_errno());
      continue;
    }
    auto bytes = read_bytes(file_path, byte_limit);
    if (!bytes) {
      leave_out(bytes.error());
      continue;
    }
    if (wide_text(*bytes)) {
      read.left_out.push_back({file, kNotUtf8});
      continue;
    }

    auto kind = passages::file_kind(file);
    // Summaries are written whole at once, and nothing is appended once the meeting is over; a
    // read that stopped short of the size (the byte limit) may still end inside a line.
    bool read_to_end = bytes->size() >= static_cast<std::uint64_t>(st.st_size);
    if (static_cast<std::uint64_t>(st.st_size) > byte_limit) read.left_out.push_back({file, kTooLarge});
    bool whole = read_to_end && (kind->source == passages::Source::summary || described.meta.ended);
    FileStat stat_row{file, complete_text(std::move(*bytes), whole), static_cast<std::uint64_t>(st.st_size),
                      entries::mtime_ns(st)};
    auto cut = passages::cut(file, kind->source, kind->lang, stat_row.text, described.kinds);
    std::move(cut.begin(), cut.end(), std::back_inserter(read.passages));
    if (file == "transcript.txt") {
      // These headers belong in the title passage but are known only now, which is why that
      // passage has a place kept at the front and is filled after the loop.
      auto headers = passages::header_values(stat_row.text);
      title_values.insert(title_values.end(), headers.begin(), headers.end());
    }
    // Moved only here, since the cutting and the header search above still read its text.
    read.files.push_back(std::move(stat_row));
  }
  title_values.emplace_back(name_parts(name).title);
  read.passages.front() = passages::title(title_values);
  read.meta = std::move(described.meta);
  return read;
}

}  // namespace

// The return after the switch covers a value outside the named ones, which an enum object can
// hold.
std::string_view kind_word(Kind kind) {
  switch (kind) {
    case Kind::live: return "live";
    case Kind::upload: return "upload";
    case Kind::link: return "link";
  }
  return "live";
}

std::string_view role_word(Role role) {
  switch (role) {
    case Role::participant: return "participant";
    case Role::organizer: return "organizer";
    case Role::attendee: return "attendee";
  }
  return "participant";
}

std::string_view date_source(const Date& date) {
  if (std::holds_alternative<FolderDate>(date)) return "folder";
  if (std::holds_alternative<MetaDate>(date)) return "meta";
  return "modified";
}

common::Result<Folders, std::error_code> list_folders(const std::filesystem::path& events) {
  Folders folders;
  // Resolved once for the whole listing, where calling `resolve` would repeat it for each name. If
  // it fails, no folder name is accepted.
  auto base = canonical_events(events);
  auto listed = entries::for_each(
      events,
      [&](std::string_view name, const struct stat* st) {
        if (st == nullptr || !S_ISDIR(st->st_mode)) return;
        // Tested before the other rules so that such a folder is reported by its raw name and does
        // not just vanish from the list.
        if (!entries::valid_utf8(name)) {
          folders.not_utf8.emplace_back(name);
          return;
        }
        if (plain_name(name) && base && resolve_in(*base, name)) folders.names.emplace_back(name);
      },
      entries::OnEntryError::skip);
  if (!listed) return common::err(listed.error());
  std::sort(folders.names.begin(), folders.names.end());
  std::sort(folders.not_utf8.begin(), folders.not_utf8.end());
  return folders;
}

bool plain_name(std::string_view name) {
  // The explicit length of 4 keeps the NUL in the set, where a plain literal would end before it.
  // Two dots are refused anywhere, so "a..b" fails too, as does a name with a leading dot.
  return !name.empty() && name.find_first_of(std::string_view("/:\\\0", 4)) == std::string_view::npos &&
         name.find("..") == std::string_view::npos && name.front() != '.';
}

std::optional<std::filesystem::path> canonical_events(const std::filesystem::path& events) {
  std::error_code error;
  auto base = std::filesystem::canonical(events, error);
  if (error) return std::nullopt;
  return base;
}

std::optional<std::filesystem::path> resolve(const std::filesystem::path& events, std::string_view name) {
  auto base = canonical_events(events);
  if (!base) return std::nullopt;
  return resolve_in(*base, name);
}

std::optional<std::filesystem::path> resolve_in(const std::filesystem::path& canonical_events,
                                                std::string_view name) {
  if (!plain_name(name)) return std::nullopt;
  std::error_code error;
  auto folder = std::filesystem::canonical(canonical_events / name, error);
  if (error) return std::nullopt;
  // Links are resolved by now, so one leading out of the events folder fails on the parent. One
  // leading to a sibling passes that test but fails on the name. The base must itself be canonical
  // for the comparison to hold.
  if (folder.parent_path() != canonical_events || folder.filename().native() != name) return std::nullopt;
  struct stat st{};
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return folder;
}

NameParts name_parts(std::string_view name) {
  // Each underscore is tried in turn, as a title may contain some: "q1_plan_2024-05-06_0930" fails
  // at the first and is cut at the second, giving the title "q1_plan" and the date text
  // "2024-05-06 09:30:00".
  for (std::size_t cut = name.find('_'); cut != std::string_view::npos; cut = name.find('_', cut + 1)) {
    std::string_view rest = name.substr(cut + 1);
    if (!starts_with_date(rest)) continue;
    // The title is a view into `name`, so the caller's string must outlive the result.
    NameParts parts{name.substr(0, cut), std::nullopt};
    std::string_view clock = rest.substr(11);
    // An unusable clock costs only the date: "call_2024-05-06_0930-2" still has the title "call".
    if ((clock.size() != 4 && clock.size() != 6) || !all_digits(clock)) return parts;
    unsigned month = number(rest.substr(5, 2));
    unsigned day = number(rest.substr(8, 2));
    unsigned hour = number(clock.substr(0, 2));
    unsigned minute = number(clock.substr(2, 2));
    unsigned second = clock.size() == 6 ? number(clock.substr(4, 2)) : 0;
    if (month > 12 || day > 31 || hour > 23 || minute > 59 || second > 59) return parts;
    std::string text(rest.substr(0, 10));
    text += ' ';
    text.append(clock.substr(0, 2)).append(":").append(clock.substr(2, 2)).append(":");
    text.append(clock.size() == 6 ? clock.substr(4, 2) : "00");
    parts.date_text = std::move(text);
    return parts;
  }
  return {name, std::nullopt};
}

std::optional<std::int64_t> parse_iso_ms(std::string_view raw) {
  std::string_view text = trim(raw);
  // The date and time take 19 characters and the zone at least one more, so from here on the fixed
  // positions exist.
  if (text.size() < 20 || !std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; })) {
    return std::nullopt;
  }
  if (text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':') return std::nullopt;
  for (auto [at, size] : {std::pair{0, 4}, {5, 2}, {8, 2}, {11, 2}, {14, 2}, {17, 2}}) {
    if (!all_digits(text.substr(at, size))) return std::nullopt;
  }
  std::int64_t year = number(text.substr(0, 4));
  unsigned month = number(text.substr(5, 2));
  unsigned day = number(text.substr(8, 2));
  unsigned hour = number(text.substr(11, 2));
  unsigned minute = number(text.substr(14, 2));
  unsigned second = number(text.substr(17, 2));
  // The month is tested before the day, because `days_in_month` may only be asked about a month
  // from 1 to 12. A leap second written as 60 is refused.
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 || minute > 59 ||
      second > 59) {
    return std::nullopt;
  }

  std::string_view rest = text.substr(19);
  std::int64_t millis = 0;
  if (rest.starts_with('.')) {
    std::size_t digits = 1;
    while (digits < rest.size() && is_digit(rest[digits])) ++digits;
    if (digits == 1) return std::nullopt;
    // `digits` counts the point too, hence the 1 taken off. The fraction is cut or padded to three
    // digits: ".5" reads as 500 and ".123456" as 123.
    std::string fraction(rest.substr(1, std::min<std::size_t>(digits - 1, 3)));
    fraction.resize(3, '0');
    millis = number(fraction);
    rest.remove_prefix(digits);
  }

  std::int64_t offset = 0;
  if (rest == "Z") {
    offset = 0;
  } else if (rest.size() == 6 && (rest[0] == '+' || rest[0] == '-') && all_digits(rest.substr(1, 2)) &&
             rest[3] == ':' && all_digits(rest.substr(4, 2))) {
    std::int64_t offset_hours = number(rest.substr(1, 2));
    std::int64_t offset_minutes = number(rest.substr(4, 2));
    if (offset_hours > 23 || offset_minutes > 59) return std::nullopt;
    // The offset is how far local time runs ahead of UTC, so it is subtracted below:
    // 09:30:00+02:00 becomes 07:30:00 UTC.
    offset = (offset_hours * 3600 + offset_minutes * 60) * (rest[0] == '+' ? 1 : -1);
  } else {
    return std::nullopt;
  }
  std::int64_t seconds = days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - offset;
  return seconds * 1000 + millis;
}

std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) {
  // Years are counted from March, which puts the leap day at the end of a year, where it shifts no
  // later month. 1970-01-01 becomes year 1969, era 4, year of era 369 and day of year 306; that
  // makes 4 * 146097 + 135080 - 719468 = 0.
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto year_of_era = static_cast<unsigned>(year - era * 400);
  const unsigned day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + static_cast<std::int64_t>(day_of_era) - 719468;
}

std::int64_t modified_ms(const std::filesystem::path& path) {
  struct stat st{};
  // A failed stat reads as 0, the same value that a time before 1970 gets.
  if (::stat(path.c_str(), &st) != 0) return 0;
  return entries::mtime_ns(st) / 1'000'000;
}

bool is_photo_name(std::string_view name) {
  constexpr std::string_view kPrefix = "photo_";
  if (!name.starts_with(kPrefix)) return false;
  std::string_view rest = name.substr(kPrefix.size());
  std::size_t dot = rest.find('.');
  // "photo_12.jpg" passes; "photo_.jpg" has no digits and "photo_12.tar.gz" has a second point in
  // its extension, so both fail.
  if (dot == std::string_view::npos || !all_digits(rest.substr(0, dot))) return false;
  std::string_view extension = rest.substr(dot + 1);
  return !extension.empty() && std::all_of(extension.begin(), extension.end(), [](char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  });
}

std::uint32_t photo_files(const std::filesystem::path& folder) {
  std::uint32_t count = 0;
  auto listed = entries::for_each(
      folder,
      [&](std::string_view name, const struct stat* st) {
        if (st != nullptr && S_ISREG(st->st_mode) && is_photo_name(name)) ++count;
      },
      entries::OnEntryError::skip);
  // A folder that cannot be opened counts as having no photos.
  return listed ? count : 0;
}

Kind kind_of(const std::filesystem::path& folder, bool upload) {
  // The caller's word that this is an upload wins, even where an import.json exists.
  if (upload) return Kind::upload;
  return entries::is_regular(folder / "import.json") ? Kind::link : Kind::live;
}

void people(std::vector<Person>& list, std::string_view text, Role role) {
  std::string_view name = trim(text);
  if (name.empty()) return;
  // Names are compared in lower case, while the list keeps the spelling and role that came first.
  std::string key = common::text::lower(name);
  if (std::any_of(list.begin(), list.end(), [&](const Person& p) { return p.key == key; })) return;
  list.push_back({std::string(name), std::move(key), role});
}

common::Result<ReadOutcome, std::error_code> read_meeting(const std::filesystem::path& path, std::string_view name,
                                                          const std::optional<MeetingMeta>& previous,
                                                          std::uint64_t byte_limit) {
  Described described;
  bool meta_unreadable = false;
  if (!entries::is_regular(path / "meeting.json")) {
    // Without a meeting.json, a transcript is what makes the folder a meeting. Nothing is broken
    // in that case, so the metadata counts as good.
    if (!entries::is_regular(path / "transcript.txt")) return ReadOutcome(NoMeeting{});
    described.meta = meta_from_folder(path, name, true);
  } else {
    // One byte more than the cap tells a file over it, which counts as broken. One that cannot be
    // read counts as broken too, and is told.
    auto bytes = read_bytes(path / "meeting.json", kMetaLimit + 1);
    // The file was there a moment ago, so the folder is changing under the read; the whole read
    // fails and no fallback metadata is made up.
    if (!bytes && bytes.error().value() == ENOENT) return common::err(bytes.error());
    meta_unreadable = !bytes;
    // An unreadable or oversized file is given the form of a syntax error, so that one path below
    // handles all broken files.
    auto parsed = !bytes || bytes->size() > kMetaLimit
                      ? std::variant<Json, common::json_strict::Error>(common::json_strict::Error::syntax)
                      : common::json_strict::parse(*bytes, {.max_depth = 127, .allow_duplicate_keys = true});
    auto* json = std::get_if<Json>(&parsed);
    if (json != nullptr && json->is_object()) {
      if (text_member(*json, "source") == "ask") return ReadOutcome(NoMeeting{});
      described = meta_from_json(*json, path, name);
    } else if (previous) {
      described = meta_from_previous(*previous);
    } else {
      described.meta = meta_from_folder(path, name, false);
    }
  }
  auto read = read_text_files(path, name, std::move(described), byte_limit);
  if (!read) return common::err(read.error());
  if (meta_unreadable) {
    LeftOut meta{"meeting.json", kUnreadable};
    // The list is already in file name order, and inserting at the upper bound keeps it so.
    read->left_out.insert(std::upper_bound(read->left_out.begin(), read->left_out.end(), meta,
                                           [](const LeftOut& a, const LeftOut& b) { return a.file < b.file; }),
                          std::move(meta));
  }
  return ReadOutcome(std::move(*read));
}

}  // namespace folder
