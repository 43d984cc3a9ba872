/*
 * Checks the pieces a single upload is built from, with no connection involved: the blob's URL,
 * the request headers, the date format, the filter on the service's error code, and classify. The
 * last one drives the upload loop, because it turns an answer into the next step: finish, try
 * again, renew the token, give up on the file, or give up on storage.
 */
#include "capture/meeting_storage/put.h"

#include <gtest/gtest.h>

namespace meeting_storage::put {
namespace {

TEST(BlobUrl, EachSegmentEncodedTheAtSignKept) {
  EXPECT_EQ(blob_url("https://acct.blob.core.windows.net/meetings/", "anna@example.com", "Weekly sync_2026-03-04_091500",
                     "notes.txt"),
            "https://acct.blob.core.windows.net/meetings/anna@example.com/Weekly%20sync_2026-03-04_091500/notes.txt");
  // A slash inside a folder name becomes %2F, so a name cannot add a path segment. The container
  // URL works without a final slash here and with one in the next case.
  EXPECT_EQ(blob_url("https://h/c", "a@b", "x/y?z#%\"<>`{}", "f"), "https://h/c/a@b/x%2Fy%3Fz%23%25%22%3C%3E%60%7B%7D/f");
  // Non-ASCII text is encoded byte by byte from its UTF-8 form, so the letter after M gives the
  // two escapes %C3%B8.
  EXPECT_EQ(blob_url("https://h/c/", "a@b", "Møte\x7f\t", "f"), "https://h/c/a@b/M%C3%B8te%7F%09/f");
}

TEST(Headers, SixInOrderWithTypeByExtension) {
  const Headers expected = {{"x-ms-blob-type", "BlockBlob"},
                            {"Content-MD5", "md5"},
                            {"Content-Type", "application/json"},
                            {"Content-Length", "12"},
                            {"x-ms-version", "2021-12-02"},
                            {"x-ms-date", "date"}};
  // The comparison covers order as well as content. The authorization header is not part of this
  // list.
  EXPECT_EQ(headers("md5", 12, "storage-sync.json", "date"), expected);
  // Extensions match by case, so photo_01.JPG gets the general binary type while photo_01.jpg is
  // image/jpeg. A name without an extension gets the general type too.
  const std::pair<const char*, const char*> types[] = {
      {"meeting.json", "application/json"}, {"notes.txt", "text/plain; charset=utf-8"},
      {"audio_source.webm", "audio/webm"},  {"photo_01.JPG", "application/octet-stream"},
      {"photo_01.png", "image/png"},        {"audio_a.mp3", "audio/mpeg"},
      {"audio_a.m4a", "audio/mp4"},         {"audio_a.wav", "audio/wav"},
      {"audio_a.ogg", "audio/ogg"},         {"photo_01.jpg", "image/jpeg"},
      {"README", "application/octet-stream"},
      {"audio_source.flac", "audio/flac"},  {"audio_source.aac", "audio/aac"},
      {"audio_source.opus", "audio/opus"},  {"audio_source.mp4", "audio/mp4"},
      {"audio_source.aiff", "audio/aiff"},  {"audio_source.wma", "audio/x-ms-wma"},
      {"audio_source.amr", "audio/amr"},    {"audio_source.caf", "audio/x-caf"},
      {"audio_source.3gp", "audio/3gpp"},   {"audio_source.mov", "video/quicktime"},
      {"audio_source", "application/octet-stream"},
  };
  for (const auto& [name, type] : types) EXPECT_EQ(content_type(name), type) << name;
}

TEST(HttpDate, EnglishNamesOutOfRangeAsEpoch) {
  EXPECT_EQ(http_date(1772615702), "Wed, 04 Mar 2026 09:15:02 GMT");
  EXPECT_EQ(http_date(0), "Thu, 01 Jan 1970 00:00:00 GMT");
  // This many seconds lies far beyond any four-digit year, so the date falls back to second 0.
  EXPECT_EQ(http_date(INT64_MAX), "Thu, 01 Jan 1970 00:00:00 GMT");
}

TEST(ErrorCode, PrintableAsciiAndTabOnly) {
  EXPECT_EQ(error_code("AuthorizationFailure"), "AuthorizationFailure");
  EXPECT_EQ(error_code("a\tb"), "a\tb");
  // One unprintable byte discards the whole code; it is not stripped out. DEL, 0x7f, is ASCII but
  // not printable.
  EXPECT_EQ(error_code("bad\x7f"), std::nullopt);
  EXPECT_EQ(error_code("caf\xc3\xa9"), std::nullopt);
}

TEST(Classify, VerdictByAnswer) {
  using K = Verdict::Kind;
  struct Case {
    Answer answer;
    // Whether the token was already renewed for this upload. It decides a 401: the first asks for
    // a renewal, the next one is a denial, which keeps the two from alternating for ever.
    bool refreshed;
    Verdict verdict;
  };
  // No answer, 408, 429 and the 5xx answers are worth another try. 403 and 404 are denials at
  // once, and other errors fail the file. The text is the service's code, or "HTTP 404" where the
  // code is missing or empty. Status 0 with an answer stands for a failure on this side, such as
  // an unreadable file.
  const Case cases[] = {
      {{false, 0, {}}, false, {K::Retry, ""}},
      {{true, 201, {}}, false, {K::Done, ""}},
      {{true, 200, {}}, true, {K::Done, ""}},
      {{true, 401, {}}, false, {K::Refresh, ""}},
      {{true, 401, "InvalidAuthenticationInfo"}, true, {K::Denied, "InvalidAuthenticationInfo"}},
      {{true, 403, "AuthorizationPermissionMismatch"}, false, {K::Denied, "AuthorizationPermissionMismatch"}},
      {{true, 404, {}}, false, {K::Denied, "HTTP 404"}},
      {{true, 404, ""}, false, {K::Denied, "HTTP 404"}},
      {{true, 408, {}}, false, {K::Retry, ""}},
      {{true, 429, {}}, false, {K::Retry, ""}},
      {{true, 500, "InternalError"}, false, {K::Retry, ""}},
      {{true, 599, {}}, false, {K::Retry, ""}},
      {{true, 400, "InvalidHeaderValue"}, false, {K::Failed, "InvalidHeaderValue"}},
      {{true, 0, "FileUnreadable"}, false, {K::Failed, "FileUnreadable"}},
      {{true, 302, {}}, false, {K::Failed, "HTTP 302"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(classify(c.answer, c.refreshed), c.verdict) << c.answer.status << " " << c.answer.code.value_or("-");
  }
}

}  // namespace
}  // namespace meeting_storage::put
