/*
 * Checks the decisions behind a sync without touching disk or network: which names may go up,
 * which of them need to and in what order, and what the marker remembers about it. The marker ties
 * these together. Its files entries hold the MD5 that to_upload compares against, and its digest,
 * compared with sent, tells whether the uploaded copy of the marker is out of date. The parsers
 * are fed damaged input as well, because a bad marker or meeting.json has to give a defined
 * fallback.
 */
#include "capture/meeting_storage/plan.h"

#include <gtest/gtest.h>

namespace meeting_storage::plan {
namespace {

// Names are matched in full and by case. The language in a summary name passes with two or three
// lower-case letters and fails with one; the part after the hyphen passes with two or four
// characters and fails with none, one or five. Photo numbers pass with two and four digits and
// fail with one and five.
TEST(Allowed, NamesByTable) {
  struct Case {
    const char* name;
    bool audio_flag;
    bool allowed;
  };
  // The flag opens up audio names and nothing else: audio_you.mp3 changes from refused to allowed
  // with it, while import.json and storage-sync.json stay refused even when it is set.
  const Case cases[] = {
      {"notes.txt", false, true},          {"visual.txt", false, true},
      {"meeting.json", false, true},       {"transcript.txt", false, true},
      {"summary_en.txt", false, true},     {"summary_nob.txt", false, true},
      {"summary_en-US.txt", false, true},  {"summary_zh-Hant.txt", false, true},
      {"summary_EN.txt", false, false},    {"summary_e.txt", false, false},
      {"summary_en-.txt", false, false},   {"summary_en-U.txt", false, false},
      {"summary_en-Latn1.txt", false, false}, {"summary_.txt", false, false},
      {"photo_01.jpg", false, true},       {"photo_0123.png", false, true},
      {"photo_1.jpg", false, false},       {"photo_01234.jpg", false, false},
      {"photo_01.jpeg", false, false},     {"photo_01.JPG", false, false},
      {"photo_ab.png", false, false},      {"audio_you.mp3", false, false},
      {"audio_you.mp3", true, true},       {"audio_source.webm", true, true},
      {"audio_them-2.ogg", true, true},    {"audio_.mp3", true, false},
      {"audio_ you.mp3", true, false},     {"audio_a.b.mp3", true, false},
      {"translated_en.txt", true, false},  {"import.json", true, false},
      {"zemly-account.json", true, false}, {"storage-sync.json", true, false},
      {"Notes.txt", true, false},          {"notes.txt.bak", true, false},
      // Every recording the upload view takes, filed as "audio_source" with its lower-case extension.
      {"audio_source.flac", true, true},   {"audio_source.aac", true, true},
      {"audio_source.opus", true, true},   {"audio_source.mp4", true, true},
      {"audio_source.aiff", true, true},   {"audio_source.wma", true, true},
      {"audio_source.amr", true, true},    {"audio_source.caf", true, true},
      {"audio_source.3gp", true, true},    {"audio_source.mov", true, true},
      {"audio_source", true, true},        {"audio_source", false, false},
      {"audio_source.MP3", true, false},   {"audio_source.", true, false},
      {"audio_source.m p3", true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(allowed(c.name, c.audio_flag), c.allowed) << c.name << " audio " << c.audio_flag;
  }
}

TEST(ToUpload, TextFirstThenAudioThenPhotosEachByName) {
  // Deliberately out of order, and compared with an empty marker so that each allowed file counts
  // as new and the order is what gets tested.
  const Listing listing = {{"photo_02.jpg", "a"}, {"audio_you.mp3", "b"}, {"transcript.txt", "c"},
                           {"meeting.json", "d"}, {"photo_01.jpg", "e"}};
  EXPECT_EQ(to_upload(listing, {}, true),
            (std::vector<std::string>{"meeting.json", "transcript.txt", "audio_you.mp3", "photo_01.jpg", "photo_02.jpg"}));
  EXPECT_EQ(to_upload(listing, {}, false),
            (std::vector<std::string>{"meeting.json", "transcript.txt", "photo_01.jpg", "photo_02.jpg"}));
}

TEST(ToUpload, OnlyNewOrChangedFiles) {
  Marker marker;
  marker.files["notes.txt"] = {"same", "2026-03-04T09:15:02Z"};
  marker.files["transcript.txt"] = {"old", "2026-03-04T09:15:02Z"};
  // notes.txt has the recorded MD5 and stays; transcript.txt has a different one and goes;
  // summary_en.txt has no entry and goes. import.json has no entry either, but its name is not
  // allowed.
  const Listing listing = {{"notes.txt", "same"}, {"transcript.txt", "new"}, {"summary_en.txt", "s"},
                           {"import.json", "i"}};
  EXPECT_EQ(to_upload(listing, marker, false), (std::vector<std::string>{"summary_en.txt", "transcript.txt"}));
}

TEST(MarkerDigest, StaleOnlyWithFilesAndAnOldOrMissingSent) {
  Marker empty;
  EXPECT_FALSE(empty.blob_stale());
  EXPECT_EQ(empty.digest(), "mZFLkyvTelC5g8XnyQrpOw==");  // MD5 of "{}"

  // The same two files are entered in opposite orders. The digests must agree, or a marker could
  // look stale just because of how it was filled.
  Marker a;
  a.files["b.txt"] = {"x", "t"};
  a.files["a.txt"] = {"y", "t"};
  Marker b;
  b.files["a.txt"] = {"y", "t"};
  b.files["b.txt"] = {"x", "t"};
  EXPECT_EQ(a.digest(), b.digest());
  EXPECT_TRUE(a.blob_stale());
  // The digest leaves sent itself out; otherwise storing it here would change the digest and the
  // marker could not become up to date.
  a.sent = a.digest();
  EXPECT_FALSE(a.blob_stale());
  a.files["c.txt"] = {"z", "t"};
  EXPECT_TRUE(a.blob_stale());
}

TEST(MarkerText, IndentedWithSentLastAndParsesBack) {
  Marker marker;
  marker.files["notes.txt"] = {"1B2M2Y8AsgTpgAmY7PhCfg==", "2026-03-04T09:15:02Z"};
  EXPECT_EQ(*marker_text(marker),
            "{\n  \"files\": {\n    \"notes.txt\": {\n      \"md5B64\": \"1B2M2Y8AsgTpgAmY7PhCfg==\",\n"
            "      \"uploadedAt\": \"2026-03-04T09:15:02Z\"\n    }\n  }\n}\n");
  marker.sent = marker.digest();
  const auto text = *marker_text(marker);
  // The closing brace directly after the value shows that sent is the last member. When it is
  // unset, as in the text above, the member is left out altogether.
  EXPECT_NE(text.find("  \"sent\": \"" + *marker.sent + "\"\n}"), std::string::npos);
  EXPECT_EQ(parse_marker(text), marker);
  EXPECT_EQ(*marker_text(Marker{}), "{\n  \"files\": {}\n}\n");
}

TEST(MarkerText, TheDestinationIsKeptAndMakesTheMarkerStale) {
  Marker marker;
  marker.destination = destination("https://acct.blob.core.windows.net/meetings/", "anna@example.com", "Weekly sync");
  // The account is the first label of the host name, and the path joins user and folder as they
  // are, with the space not encoded as it would be in a URL.
  EXPECT_EQ(marker.destination, (Destination{"acct", "meetings", "anna@example.com/Weekly sync"}));
  // Written before the first upload: the folder's sync has begun and is not finished.
  EXPECT_TRUE(marker.blob_stale());
  marker.files["notes.txt"] = {"x", "t"};
  // Same files, no destination: the differing digests show that the destination is part of what
  // the digest covers. That is why changing the container below makes a finished marker stale
  // again.
  const std::string without = Marker{marker.files, std::nullopt, std::nullopt}.digest();
  EXPECT_NE(marker.digest(), without);
  marker.sent = marker.digest();
  EXPECT_FALSE(marker.blob_stale());
  EXPECT_EQ(parse_marker(*marker_text(marker)), marker);
  marker.destination->container = "other";
  EXPECT_TRUE(marker.blob_stale());

  EXPECT_EQ(destination("http://127.0.0.1:9/meetings/", "b@example.com", "m"), (Destination{"127", "meetings", "b@example.com/m"}));
  // A container that is not a string spoils the whole marker, not just its destination.
  EXPECT_EQ(parse_marker(R"({"files": {}, "destination": {"account": "a", "container": 3, "path": "p"}})"), Marker{});
}

TEST(MarkerText, DamagedMarkersReadAsEmpty) {
  // One bad part empties everything: an entry without uploadedAt or a sent that is a number is
  // treated like text that is not JSON.
  for (const char* text : {"", "not json", "[]", R"({"files": []})", R"({"files": {"a": {"md5B64": "x"}}})",
                           R"({"files": {}, "sent": 5})"}) {
    EXPECT_EQ(parse_marker(text), Marker{}) << text;
  }
  // Unknown members, inside an entry or beside files, are ignored and do not count as damage.
  const auto marker = parse_marker(R"({"files": {"a": {"md5B64": "x", "uploadedAt": "t", "extra": 1}}, "more": 2})");
  EXPECT_EQ(marker.files.at("a"), (Uploaded{"x", "t"}));
  EXPECT_FALSE(marker.sent);
}

TEST(MeetingJson, MarkAndStart) {
  EXPECT_TRUE(has_mark(R"({"recordedBy": "zemly-kest"})", kMark));
  // The mark must be a string equal to kMark; another string, a number, a missing member and
  // unreadable JSON all count as not marked.
  for (const char* text : {R"({"recordedBy": "other"})", R"({"recordedBy": 1})", R"({})", "[]", "nope"}) {
    EXPECT_FALSE(has_mark(text, kMark)) << text;
  }
  const auto utc = started_at(R"({"startedAt": "2026-03-04T09:15:00Z"})", 7);
  EXPECT_EQ(utc, 1772615700);
  // 10:15 at an offset of one hour is 09:15 UTC, the same second as above. The .999 in the next
  // case is cut off, not rounded up.
  EXPECT_EQ(started_at(R"({"startedAt": "2026-03-04T10:15:00+01:00"})", 7), utc);
  EXPECT_EQ(started_at(R"({"startedAt": "2026-03-04T09:15:00.999Z"})", 7), utc);
  // Each of these falls back to the 7 passed in, including a time without an offset, which names
  // no definite instant, and 30 February, which has the right shape but does not exist.
  for (const char* text : {R"({"startedAt": "yesterday"})", R"({"startedAt": "2026-03-04T09:15:00"})",
                           R"({"startedAt": "2026-02-30T09:15:00Z"})", R"({"startedAt": 5})", R"({})", "{"}) {
    EXPECT_EQ(started_at(text, 7), 7) << text;
  }
}

}  // namespace
}  // namespace meeting_storage::plan
