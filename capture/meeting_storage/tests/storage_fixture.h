#pragma once

#include "capture/meeting_storage/folder_io.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <deque>
#include <functional>
#include <fstream>
#include <sstream>

// Storage I/O over a temporary events folder and the real file and HTTP code, with the token source,
// the sign-in session, the pauses, the clock and the log lines in the test's hands.
namespace meeting_storage::testing {

namespace fs = std::filesystem;

class FakeIo : public FolderIo {
 public:
  FakeIo(StorageState& state, fs::path events, Transport transport)
      : FolderIo(state, std::move(events), std::move(transport)) {}

  common::Result<AccessToken, AccessDenied> token(bool force) override {
    token_calls.push_back(force);
    if (force && renewal_denial) return common::err(*renewal_denial);
    if (!denials.empty()) {
      AccessDenied denied = denials.front();
      denials.pop_front();
      return common::err(std::move(denied));
    }
    return AccessToken{bearer.value_or("token-" + std::to_string(token_calls.size())), email};
  }
  common::Result<plan::Contents, std::string> list(const fs::path& folder, bool audio_flag, const plan::Marker& known) override {
    auto listing = FolderIo::list(folder, audio_flag, known);
    if (after_list) after_list();
    return listing;
  }
  std::uint64_t session() override { return session_number; }
  std::optional<std::string> signed_in_email() override { return signed_in ? std::optional(email) : std::nullopt; }
  void pause(std::chrono::seconds length) override { pauses.push_back(static_cast<int>(length.count())); }
  std::int64_t now() override { return 1772615702; }  // 2026-03-04T09:15:02Z
  void log(std::string_view line) override { lines.emplace_back(line); }

  std::string email = "anna@example.com";
  std::optional<std::string> bearer;  // every token when set; "token-<call number>" otherwise
  std::deque<AccessDenied> denials;  // answered by the next token calls, then tokens again
  std::optional<AccessDenied> renewal_denial;  // answered by every forced call
  std::uint64_t session_number = 1;
  bool signed_in = true;
  std::vector<bool> token_calls;
  std::vector<int> pauses;
  std::vector<std::string> lines;
  std::function<void()> after_list;  // runs between a folder's listing and its uploads
};

class StorageFixture : public ::testing::Test {
 protected:
  StorageFixture()
      : root_(fs::temp_directory_path() / ("meeting-storage-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name())),
        events_(root_ / "events") {
    fs::remove_all(root_);
    fs::create_directories(events_);
  }
  ~StorageFixture() override { fs::remove_all(root_); }

  static void write(const fs::path& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }
  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }

  // A meeting folder recorded by this application, started at `started`, with text files named in
  // `files` (each holding its own name).
  fs::path meeting(const std::string& name, const std::vector<std::string>& files,
                   const std::string& started = "2026-03-04T09:00:00Z") {
    const fs::path folder = events_ / name;
    fs::create_directories(folder);
    write(folder / "meeting.json", R"({"recordedBy": "zemly-kest", "startedAt": ")" + started + R"("})");
    for (const auto& file : files) write(folder / file, "content of " + file);
    return folder;
  }

  fs::path root_;
  fs::path events_;
  StorageState state_;
};

}  // namespace meeting_storage::testing
