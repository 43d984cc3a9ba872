/*
 * Connects the storage interface to the real disk, clock, stderr and HTTP client, largely by
 * forwarding. Its own state is the last listing's folder and digests: list() replaces both, and
 * send() looks files up in them, so listing a folder before sending from it can spare a second
 * read. The pair has no lock, so the two calls must not overlap on one object.
 */
#include "capture/meeting_storage/folder_io.h"

#include "capture/meeting_storage/times.h"

#include <algorithm>
#include <cstdio>
#include <thread>

namespace meeting_storage {

namespace fs = std::filesystem;

common::Result<plan::Contents, std::string> FolderIo::list(const fs::path& folder, bool audio_flag, const plan::Marker& known) {
  // Cleared before the new listing, so digests of another folder or an earlier pass cannot be
  // taken for this one, even if the listing fails.
  listed_.clear();
  listed_folder_ = folder;
  return files::list_dir(folder, audio_flag, &listed_, &known);
}

plan::Marker FolderIo::read_marker(const fs::path& folder) { return files::read_marker(folder); }

common::Result<void, std::string> FolderIo::write_marker(const fs::path& folder, const plan::Marker& marker) {
  return files::write_marker(folder, marker);
}

common::Result<void, std::string> FolderIo::journal_stored(const fs::path& folder, const std::string& name,
                                                           const plan::Uploaded& uploaded) {
  return files::journal_stored(folder, name, uploaded);
}

std::optional<files::MeetingJson> FolderIo::meeting_json(const fs::path& folder) { return files::meeting_json(folder); }

common::Result<fs::path, std::string> FolderIo::resolve(std::string_view name) {
  if (!run::plain_name(name)) return common::err("not a plain folder name");
  std::error_code error;
  // Both paths are made canonical so that the comparison below is between real locations. If "a"
  // links to "b" in the same folder, the parent matches but the filename is "b", and "a" is
  // refused.
  const fs::path events = fs::canonical(events_, error);
  if (error) return common::err("no events folder");
  const fs::path folder = fs::canonical(events / fs::path(std::string(name)), error);
  if (error) return common::err("no such folder");
  // A link that points elsewhere, or another spelling of the name, is not this folder.
  if (folder.parent_path() != events || folder.filename().string() != name) {
    return common::err("outside the events folder");
  }
  return folder;
}

std::vector<std::string> FolderIo::folders() {
  std::vector<std::string> names;
  std::error_code error;
  fs::directory_iterator it(events_, error);
  if (error) return names;
  for (const fs::directory_iterator end; it != end; it.increment(error)) {
    // A listing that breaks off midway still returns the names gathered so far.
    if (error) break;
    std::error_code type_error;
    const auto status = it->symlink_status(type_error);
    const std::string name = it->path().filename().string();
    if (!type_error && fs::is_directory(status) && files::valid_utf8(name)) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

put::Answer FolderIo::send(const std::string& url, const std::string& bearer, const fs::path& file,
                           std::string_view file_name) {
  // Names repeat across folders, so the parent must match before the name is looked up. A null
  // digest is passed for a file of another folder or one whose recorded MD5 was reused.
  const auto listed = file.parent_path() == listed_folder_ ? listed_.find(file.filename().string()) : listed_.end();
  return client_.put(url, bearer, file, file_name, listed != listed_.end() ? &listed->second : nullptr);
}

put::Stored FolderIo::stored(const std::string& url, const std::string& bearer) {
  return client_.head(url, bearer);
}

void FolderIo::pause(std::chrono::seconds length) { std::this_thread::sleep_for(length); }

std::int64_t FolderIo::now() { return times::now_seconds(); }

void FolderIo::log(std::string_view line) {
  // The view need not end in a null byte, so it is copied before fputs.
  std::string text(line);
  text += '\n';
  std::fputs(text.c_str(), stderr);
}

}  // namespace meeting_storage
