/*
 * Does the disk work of storage sync: it lists a meeting folder with MD5s and keeps the record of
 * what has been uploaded. That record is spread over two files. journal_stored appends a line for
 * one stored file, write_marker swaps in a whole new marker by rename and then drops the journal,
 * and read_marker joins the two again. A marker read this way can be handed to list_dir as
 * `known`, which spares reading files whose stamp has not moved. Nothing is kept in memory between
 * calls.
 */
#include "capture/meeting_storage/files.h"

#include "capture/meeting_storage/digest.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

namespace meeting_storage::files {
namespace {

namespace fs = std::filesystem;

// An empty file gives an empty string, not nullopt, so callers can tell it from a file that does
// not open.
std::optional<std::string> read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(bytes).str();
}

std::string error_text(int code) { return std::generic_category().message(code); }

// Writes `bytes` to `temp` beside `target`, flushes it to disk, renames it over `target` and flushes the
// folder. The temporary file stays when a step fails.
common::Result<void, std::string> replace_file(const fs::path& temp, const fs::path& target, std::string_view bytes) {
  // O_TRUNC lets a temporary file left by an earlier failed attempt be reused: its old bytes are
  // dropped first.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return common::err(error_text(errno));
  std::string_view rest = bytes;
  int failure = 0;
  // write may take fewer bytes than asked, so the loop goes on with what is left: 10000 bytes with
  // 4096 taken leaves 5904. EINTR means nothing was written and the same bytes are tried again.
  while (!rest.empty()) {
    const auto n = ::write(fd, rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      failure = errno;
      break;
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  // The data must be on disk before the rename; otherwise a power cut could leave the target's
  // name on a file with missing content. The first failure is the one kept, and close runs in
  // either case so the descriptor does not leak.
  if (!failure && ::fsync(fd) != 0) failure = errno;
  if (::close(fd) != 0 && !failure) failure = errno;
  if (failure) return common::err(error_text(failure));
  // rename swaps the target in one step, so a reader sees the old content or the new, not a mix.
  // This needs both paths on one file system, hence a temporary file in the same folder.
  if (::rename(temp.c_str(), target.c_str()) != 0) return common::err(error_text(errno));
  // Flushing the folder makes the rename itself last through a power cut. It is best effort: the
  // new content is already in place, so a failure here is not reported.
  if (const int dir = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace

// Decodes each sequence by its lead byte, then checks the resulting code point. Empty text is
// valid.
bool valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t length;
    char32_t point;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      length = 2, point = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      length = 3, point = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      length = 4, point = c & 0x07;
    } else {
      return false;
    }
    // Checked before the loop so that text[i + k] stays inside the text: a lead byte E2 at index 4
    // of 5 bytes needs 4 + 3 = 7 and is refused.
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      point = (point << 6) | (next & 0x3F);
    }
    // Smallest code point for each sequence length, which refuses overlong forms. C0 AF decodes to
    // 0x2F, below 0x80, and fails; E2 82 AC decodes to 0x20AC, above 0x800, and passes. Surrogates
    // and values past 0x10FFFF are refused too.
    static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (point < kSmallest[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

// The recorded MD5 of a file that still has its recorded stamp.
std::optional<std::string> still_known(const fs::path& path, const std::string& name, const plan::Marker* known) {
  if (!known) return std::nullopt;
  const auto entry = known->files.find(name);
  if (entry == known->files.end() || !entry->second.stamp) return std::nullopt;
  // The stamp is taken from the disk now and compared in every field, so a file replaced by
  // another of equal size still differs by inode or change time and is read again.
  const auto now = digest::stamp_at(path);
  if (!now || *now != *entry->second.stamp) return std::nullopt;
  return entry->second.md5B64;
}

common::Result<plan::Contents, std::string> list_dir(const fs::path& folder, bool audio_flag, Digests* digests,
                                                    const plan::Marker* known) {
  std::error_code error;
  fs::directory_iterator it(folder, error);
  if (error) return common::err(error.message());
  plan::Contents listing;
  for (const fs::directory_iterator end; it != end; it.increment(error)) {
    if (error) return common::err(error.message());
    const std::string name = it->path().filename().string();
    if (!valid_utf8(name) || !plan::allowed(name, audio_flag)) continue;
    const auto status = it->symlink_status(error);
    if (error || !fs::is_regular_file(status)) {
      error.clear();
      continue;
    }
    // A returned MD5 proves that the entry exists and has a stamp, which is why at() and the
    // dereference below cannot fail. Files taken this way do not enter `digests`, as no fresh
    // digest was made.
    if (auto md5 = still_known(it->path(), name, known)) {
      listing.stamps.insert_or_assign(name, *known->files.at(name).stamp);
      listing.files.emplace_back(name, std::move(*md5));
      continue;
    }
    auto digest = digest::md5_and_len(it->path());
    if (!digest) {
      listing.unreadable.emplace_back(name, digest.error());
      continue;
    }
    // The MD5 and stamp are copied out before the digest is moved into `digests`; the move has to
    // stay last.
    listing.files.emplace_back(name, digest->md5);
    if (digest->stamp) listing.stamps.insert_or_assign(name, *digest->stamp);
    if (digests) digests->insert_or_assign(name, std::move(*digest));
  }
  // A failed increment turns the iterator into the end iterator, so the loop stops and the error
  // shows up only here. Without this check a partial listing would pass as complete.
  if (error) return common::err(error.message());
  return listing;
}

plan::Marker read_marker(const fs::path& folder) {
  const auto text = read_text(folder / plan::kMarkerFile);
  // The journal is applied even when the marker is missing or damaged, so the files it names are
  // still known.
  plan::Marker marker = text && valid_utf8(*text) ? plan::parse_marker(*text) : plan::Marker{};
  if (const auto journal = read_text(folder / plan::kJournalFile); journal && valid_utf8(*journal)) {
    plan::apply_journal(marker, *journal);
  }
  return marker;
}

common::Result<void, std::string> journal_stored(const fs::path& folder, const std::string& name,
                                                 const plan::Uploaded& uploaded) {
  // A name that cannot be serialised gives an empty line: nothing is appended and the call
  // succeeds.
  const std::string line = plan::journal_line(name, uploaded);
  const int fd = ::open((folder / plan::kJournalFile).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return common::err(error_text(errno));
  // One write: a line is whole, or cut short and left out when read.
  const auto written = ::write(fd, line.data(), line.size());
  const int failure = written < 0 ? errno : 0;
  ::close(fd);
  if (failure) return common::err(error_text(failure));
  if (static_cast<std::size_t>(written) != line.size()) return common::err(std::string("short write"));
  return {};
}

common::Result<void, std::string> write_marker(const fs::path& folder, const plan::Marker& marker) {
  const auto text = plan::marker_text(marker);
  // The text is built before the disk is touched, so a serialiser failure leaves the old marker
  // and its journal as they were.
  if (!text) return common::err(text.error());
  const fs::path target = folder / plan::kMarkerFile;
  // The journal may go only after the new marker is in place. Removing it first would lose its
  // entries if the replacement then failed.
  if (auto replaced = replace_file(folder / (std::string(plan::kMarkerFile) + ".tmp"), target, *text); !replaced) {
    return replaced;
  }
  ::unlink((folder / plan::kJournalFile).c_str());
  return {};
}

std::optional<MeetingJson> meeting_json(const fs::path& folder) {
  const fs::path path = folder / "meeting.json";
  // lstat looks at the entry itself, so a link is turned away before read_text, which would follow
  // it.
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  auto text = read_text(path);
  if (!text || !valid_utf8(*text)) return std::nullopt;
  if (info.st_mtim.tv_sec < 0) return std::nullopt;
  return MeetingJson{std::move(*text), static_cast<std::int64_t>(info.st_mtim.tv_sec)};
}

std::int64_t since_of(const std::optional<fs::path>& data_folder, std::int64_t now) {
  if (!data_folder) return now;
  const fs::path file = *data_folder / "meeting-storage.json";
  if (const auto text = read_text(file)) {
    // With exceptions off, damaged JSON gives a discarded value, which is not an object, and the
    // start point is then written anew.
    const auto value = nlohmann::json::parse(*text, nullptr, false);
    if (value.is_object()) {
      const auto since = value.find("since");
      // An integer that fits a signed 64-bit value; a fraction or any other type counts as missing.
      const bool fits = since != value.end() && since->is_number_integer() &&
                        !(since->is_number_unsigned() && since->get<std::uint64_t>() > INT64_MAX);
      if (fits) return since->get<std::int64_t>();
    }
  }
  std::error_code ignored;
  fs::create_directories(*data_folder, ignored);
  const std::string text = "{ \"since\": " + std::to_string(now) + " }\n";
  // A failed save is only logged: the caller still gets `now`, and a later call finds no stored
  // value and starts from its own `now`.
  if (!replace_file(*data_folder / "meeting-storage.json.tmp", file, text)) {
    std::fputs("storage sync: the first-configured time could not be saved\n", stderr);
  }
  return now;
}

}  // namespace meeting_storage::files
