/*
 * Exercises the disk side of meeting storage in a real directory, since symlinks, file times and
 * half-written files are what matter here. Each Files test starts with an emptied root_, plants
 * files in it with write and then calls the functions under test. The marker tests follow the
 * cycle a sync depends on: write_marker saves the state, journal_stored adds single files to it,
 * and read_marker merges the two.
 */
#include "capture/meeting_storage/files.h"

#include "capture/meeting_storage/digest.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace meeting_storage::files {
namespace {

namespace fs = std::filesystem;

class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's folder. The
    // remove_all after it clears what a killed run with the same id left.
    root_ = fs::temp_directory_path() / ("meeting-storage-files-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  // The stream is a temporary, so it is flushed and closed at the end of the statement and the
  // next line can read the bytes.
  void write(const fs::path& path, std::string_view bytes) { std::ofstream(path, std::ios::binary) << bytes; }
  std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }

  fs::path root_;
};

TEST_F(Files, Md5InBase64AndLengthAcrossBlocks) {
  write(root_ / "empty", "");
  EXPECT_EQ(digest::md5_and_len(root_ / "empty")->md5, "1B2M2Y8AsgTpgAmY7PhCfg==");
  // 131079 bytes, two runs of 64 KiB and 7 over: a hash that drops a short last read gets both
  // digest and length wrong.
  write(root_ / "big", std::string(65536 * 2 + 7, 'a'));
  const auto big = digest::md5_and_len(root_ / "big");
  EXPECT_EQ(big->length, 65536u * 2 + 7);
  EXPECT_EQ(big->md5, digest::md5_base64(std::string(65536 * 2 + 7, 'a')));
  EXPECT_FALSE(digest::md5_and_len(root_ / "missing"));
}

TEST_F(Files, ListingKeepsAllowedRegularFilesOnly) {
  write(root_ / "notes.txt", "hello");
  write(root_ / "audio_you.mp3", "sound");
  write(root_ / "import.json", "{}");
  write(root_ / "storage-sync.json", "{}");
  write(root_ / "elsewhere.txt", "x");
  // An allowed name is not enough: this one is a directory and transcript.txt is a symlink, and
  // both stay out of the listing.
  fs::create_directory(root_ / "summary_en.txt");
  fs::create_symlink(root_ / "elsewhere.txt", root_ / "transcript.txt");
  write(root_ / "photo_\xff\xfe.jpg", "bad name");

  auto listing = list_dir(root_, false);
  ASSERT_TRUE(listing);
  EXPECT_EQ(listing->files, (plan::Listing{{"notes.txt", digest::md5_base64("hello")}}));

  listing = list_dir(root_, true);
  ASSERT_TRUE(listing);
  // Directory order is unspecified, so the two entries are sorted before they are compared.
  std::sort(listing->files.begin(), listing->files.end());
  EXPECT_EQ(listing->files, (plan::Listing{{"audio_you.mp3", digest::md5_base64("sound")},
                                     {"notes.txt", digest::md5_base64("hello")}}));
  EXPECT_FALSE(list_dir(root_ / "missing", true));
}

TEST_F(Files, MarkerRoundTripAndDamagedMarkerIsEmpty) {
  EXPECT_EQ(read_marker(root_), plan::Marker{});
  plan::Marker marker;
  marker.files["notes.txt"] = {"abc", "2026-03-04T09:15:02Z"};
  ASSERT_TRUE(write_marker(root_, marker));
  EXPECT_EQ(read_marker(root_), marker);
  EXPECT_FALSE(fs::exists(root_ / "storage-sync.json.tmp"));
  EXPECT_EQ(read(root_ / "storage-sync.json"), *plan::marker_text(marker));

  write(root_ / "storage-sync.json", "{\"files\": {\"notes.txt\": ");
  // A cut-off marker counts as no marker, so damage costs repeated uploads instead of an error.
  EXPECT_EQ(read_marker(root_), plan::Marker{});
  EXPECT_FALSE(write_marker(root_ / "missing", marker));
}

TEST_F(Files, StoredFilesAreJournalledUntilTheMarkerTakesThemIn) {
  plan::Marker marker;
  marker.files["meeting.json"] = {"m", "2026-03-04T09:15:02Z"};
  ASSERT_TRUE(write_marker(root_, marker));
  const plan::Uploaded notes{"n", "2026-03-04T09:15:03Z", digest::Stamp{1, 2, 3, 4, 5}};
  ASSERT_TRUE(journal_stored(root_, "notes.txt", notes));
  ASSERT_TRUE(journal_stored(root_, "transcript.txt", {"t", "2026-03-04T09:15:04Z"}));
  // An end in the middle of a line's write.
  std::ofstream(root_ / "storage-sync.journal", std::ios::app) << R"({"file": "photo_01.jpg", "uploa)";

  // One entry from the marker and two from the journal make 3. The broken last line is dropped
  // without losing the lines before it.
  marker = read_marker(root_);
  EXPECT_EQ(marker.files.size(), 3u);
  EXPECT_EQ(marker.files.at("notes.txt"), notes);
  EXPECT_EQ(marker.files.at("transcript.txt").md5B64, "t");

  ASSERT_TRUE(write_marker(root_, marker));
  EXPECT_FALSE(fs::exists(root_ / "storage-sync.journal"));
  EXPECT_EQ(read_marker(root_), marker);
}

TEST_F(Files, MeetingJsonMustBeARegularFile) {
  EXPECT_FALSE(meeting_json(root_));
  fs::create_directories(root_ / "linked");
  write(root_ / "real.json", "{}");
  // The target is a regular file, so it is the link itself that is refused.
  fs::create_symlink(root_ / "real.json", root_ / "linked" / "meeting.json");
  EXPECT_FALSE(meeting_json(root_ / "linked"));

  write(root_ / "meeting.json", "{\"recordedBy\":\"zemly-kest\"}");
  const auto found = meeting_json(root_);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->text, "{\"recordedBy\":\"zemly-kest\"}");
  struct stat info {};
  ::stat((root_ / "meeting.json").c_str(), &info);
  EXPECT_EQ(found->modified, info.st_mtim.tv_sec);
}

TEST_F(Files, StartPointKeptOnceWrittenAndReplacedWhenNotAnInteger) {
  const fs::path data = root_ / "data";
  // The data folder does not exist yet. The first call creates it and stores 1800000000, which the
  // later call at 1900000000 still gets back.
  EXPECT_EQ(since_of(data, 1800000000), 1800000000);
  EXPECT_EQ(read(data / "meeting-storage.json"), "{ \"since\": 1800000000 }\n");
  EXPECT_EQ(since_of(data, 1900000000), 1800000000);

  // A negative integer is kept. A quoted number, a fraction and 2^64 - 1, which does not fit in an
  // int64, give way to the time passed in.
  const struct {
    const char* text;
    std::int64_t answer;
  } cases[] = {
      {"{\"since\": 1700000000}", 1700000000},
      {"{\"since\": -5}", -5},
      {"{\"since\": \"1700000000\"}", 1900000000},
      {"{\"since\": 1.5}", 1900000000},
      {"{\"since\": 18446744073709551615}", 1900000000},
      {"garbage", 1900000000},
  };
  for (const auto& c : cases) {
    write(data / "meeting-storage.json", c.text);
    EXPECT_EQ(since_of(data, 1900000000), c.answer) << c.text;
    if (c.answer == 1700000000) {
      // This text lacks the inner spaces and final newline that since_of writes, so a needless
      // rewrite would show.
      EXPECT_EQ(read(data / "meeting-storage.json"), c.text);
    }
  }
  EXPECT_EQ(since_of(std::nullopt, 42), 42);
}

TEST(Utf8, WellFormedOnly) {
  EXPECT_TRUE(valid_utf8("Møte 日本 😀"));
  // In turn: a byte UTF-8 does not use, a two-byte sequence cut short, an overlong slash, the
  // surrogate U+D800, and U+110000, one past the last code point.
  for (const char* bad : {"\xff", "\xc3", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80"}) {
    EXPECT_FALSE(valid_utf8(bad)) << bad;
  }
}

}  // namespace
}  // namespace meeting_storage::files
