/*
 * Runs whole syncs against a scripted local storage server, with FakeIo recording pauses, token
 * requests and log lines in place of the real ones. Most tests make a meeting folder, script the
 * server's first replies, call sync or sweep, and then compare the result with what the server
 * received and what the marker on disk says. State carries over between calls within a test: the
 * marker decides what is still to be sent, and the latch in state_ keeps storage off for the rest
 * of a session. Tests that sync twice depend on that.
 */
#include "capture/meeting_storage/run.h"

#include "capture/meeting_storage/digest.h"
#include "capture/meeting_storage/tests/storage_fixture.h"

#include "testing/fakes/blob_storage/scripted_server.h"

#include <gmock/gmock.h>

#include <regex>

namespace meeting_storage::run {
namespace {

using fakes::blob_storage::Reply;
using ::testing::ElementsAre;
using testing::FakeIo;
namespace fs = std::filesystem;

// Puts the code in the header that storage uses for its error codes; a reply scripted without it
// is reported by its status, as in "HTTP 503".
Reply coded(int status, std::string code) { return {status, {{"x-ms-error-code", std::move(code)}}}; }

class Run : public testing::StorageFixture {
 protected:
  Run() : io_(state_, events_, transport()) {}

  static Transport transport() {
    Transport transport;
    // The scripted server speaks plain HTTP on the loopback address, which a default Transport
    // refuses to send a token over.
    transport.allow_loopback_http = true;
    return transport;
  }

  FolderResult sync(const std::string& name, bool audio_flag = false) {
    return sync_folder(io_, base(), name, events_ / name, audio_flag);
  }
  std::string base() const { return server_.base() + "/meetings/"; }

  // The file names of the requests so far, in order.
  std::vector<std::string> sent() const {
    std::vector<std::string> names;
    // Keeps what follows the last slash of the target. The method is not looked at, so a HEAD
    // request would be listed like a PUT.
    for (const auto& request : server_.received()) names.push_back(request.target.substr(request.target.rfind('/') + 1));
    return names;
  }

  fakes::blob_storage::ScriptedServer server_;
  FakeIo io_;
};

TEST_F(Run, UploadsAllowedFilesThenTheMarkerWithStorageHeaders) {
  const auto folder = meeting("Weekly sync_2026-03-04_091500",
                              {"notes.txt", "transcript.txt", "photo_01.jpg", "audio_you.mp3", "import.json"});

  // Four files count as uploaded: meeting.json and the three allowed ones. The audio is left out
  // because the flag is off, import.json because of its name, and the marker goes up without being
  // counted.
  EXPECT_EQ(sync("Weekly sync_2026-03-04_091500"), (FolderResult{"synced", 4, 0, std::nullopt}));
  EXPECT_THAT(sent(), ElementsAre("meeting.json", "notes.txt", "transcript.txt", "photo_01.jpg", "storage-sync.json"));

  const auto requests = server_.received();
  EXPECT_EQ(requests[1].method, "PUT");
  EXPECT_EQ(requests[1].target, "/meetings/anna@example.com/Weekly%20sync_2026-03-04_091500/notes.txt");
  for (const auto& request : requests) {
    EXPECT_EQ(request.headers.at("authorization"), "Bearer token-1");
    EXPECT_EQ(request.headers.at("x-ms-blob-type"), "BlockBlob");
    EXPECT_EQ(request.headers.at("x-ms-version"), "2021-12-02");
    // Length and MD5 are recomputed from the body that arrived, so the headers are checked against
    // the real bytes, for the marker's upload too.
    EXPECT_EQ(request.headers.at("content-length"), std::to_string(request.body.size()));
    EXPECT_EQ(request.headers.at("content-md5"), digest::md5_base64(request.body));
    // The body must go with a stated length, not in chunks.
    EXPECT_EQ(request.headers.count("transfer-encoding"), 0u);
    EXPECT_TRUE(std::regex_match(request.headers.at("x-ms-date"),
                                 std::regex(R"((Mon|Tue|Wed|Thu|Fri|Sat|Sun), \d\d (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \d{4} \d\d:\d\d:\d\d GMT)")))
        << request.headers.at("x-ms-date");
  }
  EXPECT_EQ(requests[1].body, "content of notes.txt");
  EXPECT_EQ(requests[1].headers.at("content-type"), "text/plain; charset=utf-8");
  EXPECT_EQ(requests[3].headers.at("content-type"), "image/jpeg");
  EXPECT_EQ(requests[4].headers.at("content-type"), "application/json");

  // The marker went up as it stood before its own upload was recorded in "sent".
  plan::Marker marker = files::read_marker(folder);
  EXPECT_EQ(marker.files.size(), 4u);
  // With the stamp the file had when it was read: while it keeps it, it is not read again.
  EXPECT_EQ(marker.files.at("notes.txt"), (plan::Uploaded{digest::md5_base64("content of notes.txt"), "2026-03-04T09:15:02Z",
                                                          digest::stamp_at(folder / "notes.txt")}));
  EXPECT_EQ(marker.sent, marker.digest());
  // sent can be written only after the marker's upload succeeded, so it is taken out to rebuild
  // the text that was uploaded.
  marker.sent.reset();
  EXPECT_EQ(requests[4].body, *plan::marker_text(marker));
  EXPECT_EQ(io_.lines.back(), "storage sync: synced, 4 uploaded, 0 failed");

  // Unchanged: nothing to do, no token asked for, no line.
  io_.lines.clear();
  EXPECT_EQ(sync("Weekly sync_2026-03-04_091500"), (FolderResult{"synced", 0, 0, std::nullopt}));
  EXPECT_EQ(server_.received().size(), 5u);
  // Still the one call from the first run: the token is asked for after it is known that something
  // has to be sent.
  EXPECT_EQ(io_.token_calls.size(), 1u);
  EXPECT_TRUE(io_.lines.empty());

  // A new summary: that file, then the marker.
  write(folder / "summary_en.txt", "summary");
  EXPECT_EQ(sync("Weekly sync_2026-03-04_091500"), (FolderResult{"synced", 1, 0, std::nullopt}));
  EXPECT_THAT(sent(), ElementsAre("meeting.json", "notes.txt", "transcript.txt", "photo_01.jpg", "storage-sync.json",
                                  "summary_en.txt", "storage-sync.json"));
}

TEST_F(Run, ThreeUnansweredAttemptsWaitOneThenFiveSeconds) {
  meeting("m", {});
  server_.script({coded(500, "InternalError"), coded(500, "InternalError"), coded(500, "InternalError")});
  // With the tries used up, the result carries the code of the service's answer. The marker is not
  // sent after a failed file, so three requests are all there is.
  EXPECT_EQ(sync("m"), (FolderResult{"partial", 0, 1, "InternalError", {{"meeting.json", "storage answered InternalError"}}}));
  EXPECT_THAT(sent(), ElementsAre("meeting.json", "meeting.json", "meeting.json"));
  // One second after the first try and five after the second; nothing follows the third, so there
  // is no wait after it.
  EXPECT_THAT(io_.pauses, ElementsAre(1, 5));
  EXPECT_EQ(io_.lines.back(), "storage sync: partial (the service did not answer)");
}

TEST_F(Run, ServiceUnavailableThenCreated) {
  meeting("m", {});
  // One scripted reply for three requests: once the script has run out, the server accepts what it
  // is sent.
  server_.script({{503, {}}});
  EXPECT_EQ(sync("m"), (FolderResult{"synced", 1, 0, std::nullopt}));
  EXPECT_THAT(sent(), ElementsAre("meeting.json", "meeting.json", "storage-sync.json"));
  EXPECT_THAT(io_.pauses, ElementsAre(1));
}

TEST_F(Run, UnauthorizedRenewsTheTokenOnceAtOnce) {
  meeting("m", {"notes.txt"});
  server_.script({{401, {}}});
  EXPECT_EQ(sync("m"), (FolderResult{"synced", 2, 0, std::nullopt}));
  // The first call takes the token at hand and the second, with true, demands a new one. The
  // refused file is then sent again without a pause, and later files stay with the new token.
  EXPECT_THAT(io_.token_calls, ElementsAre(false, true));
  EXPECT_TRUE(io_.pauses.empty());
  const auto requests = server_.received();
  EXPECT_EQ(requests[0].headers.at("authorization"), "Bearer token-1");
  for (std::size_t i = 1; i < requests.size(); ++i) EXPECT_EQ(requests[i].headers.at("authorization"), "Bearer token-2");
}

TEST_F(Run, UnauthorizedTwiceSwitchesStorageOffForTheSession) {
  meeting("m", {});
  server_.script({{401, {}}, coded(401, "InvalidAuthenticationInfo")});
  // The denied file counts neither as uploaded nor as failed, because the trouble lies with the
  // sign-in and not with the file.
  EXPECT_EQ(sync("m"), (FolderResult{"off", 0, 0, "InvalidAuthenticationInfo"}));
  // The latch keeps the reason together with the session number it happened in, here 1.
  EXPECT_EQ(state_.latch(), (Latch{"InvalidAuthenticationInfo", 1}));
  EXPECT_EQ(io_.lines.back(), "storage sync: off (InvalidAuthenticationInfo)");
}

TEST_F(Run, RenewalRefusedOrOfflineDuringAnUpload) {
  meeting("m", {});
  server_.script({{401, {}}});
  io_.renewal_denial = AccessDenied{AccessDenied::Kind::Refused, "AADSTS50076"};
  EXPECT_EQ(sync("m"), (FolderResult{"off", 0, 0, "AADSTS50076"}));
  EXPECT_EQ(state_.latch(), (Latch{"AADSTS50076", 1}));

  // Without this reset the latch from the refusal would answer the next sync before any upload was
  // tried.
  state_.set_latch(std::nullopt);
  server_.script({{401, {}}});
  io_.renewal_denial = AccessDenied{AccessDenied::Kind::Offline, "no network"};
  // Being offline says nothing about the user's rights, so the run ends as partial and no latch is
  // set; a later sync may try again.
  EXPECT_EQ(sync("m"), (FolderResult{"partial", 0, 1, std::nullopt, {{"meeting.json", "storage did not answer"}}}));
  EXPECT_FALSE(state_.latch());
}

TEST_F(Run, ForbiddenOnTheSecondOfFourLatchesUntilANewSignIn) {
  const auto folder = meeting("m", {"notes.txt", "summary_en.txt", "transcript.txt"});
  server_.script({{201, {}}, coded(403, "AuthorizationPermissionMismatch")});
  EXPECT_EQ(sync("m"), (FolderResult{"off", 1, 0, "AuthorizationPermissionMismatch"}));
  // The file stored before the denial is recorded although the run was cut short, so it does not
  // have to go up again.
  EXPECT_EQ(files::read_marker(folder).files.size(), 1u);
  EXPECT_EQ(files::read_marker(folder).files.count("meeting.json"), 1u);

  // Same session, so the latch answers with the stored reason and the server still counts two
  // requests.
  EXPECT_EQ(sync("m"), (FolderResult{"off", 0, 0, "AuthorizationPermissionMismatch"}));
  EXPECT_EQ(server_.received().size(), 2u);

  io_.session_number = 2;
  // The latch belongs to session 1 and no longer holds in session 2. Three uploads, not four,
  // since meeting.json is already in the marker, and the latch is gone afterwards.
  EXPECT_EQ(sync("m"), (FolderResult{"synced", 3, 0, std::nullopt}));
  EXPECT_THAT(sent(), ElementsAre("meeting.json", "notes.txt", "notes.txt", "summary_en.txt", "transcript.txt",
                                  "storage-sync.json"));
  EXPECT_FALSE(state_.latch());
}

TEST_F(Run, BadRequestFailsOneFileTheOthersStillGo) {
  meeting("m", {"notes.txt", "transcript.txt"});
  server_.script({{201, {}}, coded(400, "InvalidHeaderValue")});
  // A 400 would come back the same on another try, so notes.txt is sent once, without a pause, and
  // the run moves on to transcript.txt. The marker stays behind because one file is missing.
  EXPECT_EQ(sync("m"), (FolderResult{"partial", 2, 1, "InvalidHeaderValue", {{"notes.txt", "storage answered InvalidHeaderValue"}}}));
  EXPECT_THAT(sent(), ElementsAre("meeting.json", "notes.txt", "transcript.txt"));
  EXPECT_TRUE(io_.pauses.empty());
  EXPECT_EQ(io_.lines.back(), "storage sync: partial, 2 uploaded, 1 failed");
}

TEST_F(Run, MarkerUploadUnansweredLeavesTheFolderPartial) {
  const auto folder = meeting("m", {"notes.txt"});
  // Two replies for the files and three for the marker, which gets the same three tries as any
  // file.
  server_.script({{201, {}}, {201, {}}, {503, {}}, {503, {}}, {503, {}}});
  // A marker that fails is counted as a failure, though one that succeeds is not counted as an
  // upload: hence 2 and 1 here, and 0 and 0 in the next run.
  EXPECT_EQ(sync("m"), (FolderResult{"partial", 2, 1, "HTTP 503", {{"storage-sync.json", "storage answered HTTP 503"}}}));
  EXPECT_TRUE(files::read_marker(folder).blob_stale());
  // The stale marker alone brings the folder back: only the marker goes.
  EXPECT_EQ(sync("m"), (FolderResult{"synced", 0, 0, std::nullopt}));
  EXPECT_EQ(sent().back(), "storage-sync.json");
  EXPECT_FALSE(files::read_marker(folder).blob_stale());
}

TEST_F(Run, TokenDenialsBeforeAnyUpload) {
  const auto folder = meeting("m", {"notes.txt", "transcript.txt"});
  io_.denials = {{AccessDenied::Kind::Offline, "no network"}};
  // Without a token nothing can be tried, so each of the three waiting files is reported as
  // failed. The marker is not among them, as it would have come after them.
  EXPECT_EQ(sync("m"), (FolderResult{"partial", 0, 3, std::nullopt,
                                      {{"meeting.json", "offline"}, {"notes.txt", "offline"}, {"transcript.txt", "offline"}}}));
  EXPECT_EQ(io_.lines.back(), "storage sync: partial (offline)");

  io_.denials = {{AccessDenied::Kind::Other, ""}};
  // Not being signed in lists the files with the reason but counts no failures. It sets no latch
  // either, so signing in is enough to get going again.
  EXPECT_EQ(sync("m"), (FolderResult{"off", 0, 0, std::nullopt,
                                      {{"meeting.json", "not signed in"}, {"notes.txt", "not signed in"}, {"transcript.txt", "not signed in"}}}));
  EXPECT_EQ(io_.lines.back(), "storage sync: off (not signed in with Microsoft)");
  EXPECT_FALSE(state_.latch());

  io_.denials = {{AccessDenied::Kind::Refused, "HTTP 400 bad scope"}};
  // A refusal is final for the session: it sets the latch, and the result carries the reason once
  // instead of a list of files.
  EXPECT_EQ(sync("m"), (FolderResult{"off", 0, 0, "HTTP 400 bad scope"}));
  EXPECT_EQ(state_.latch(), (Latch{"HTTP 400 bad scope", 1}));
  EXPECT_TRUE(server_.received().empty());

  // Everything uploaded, only the marker stale, while offline: one failure.
  state_.set_latch(std::nullopt);
  plan::Marker marker;
  const auto listing = files::list_dir(folder, false);
  // Takes the MD5s from the listing itself, so that no file looks changed. As sent is not set, the
  // marker is all that remains to be uploaded.
  for (const auto& [name, md5] : listing->files) marker.files[name] = {md5, "2026-03-04T09:15:02Z"};
  ASSERT_TRUE(files::write_marker(folder, marker));
  io_.denials = {{AccessDenied::Kind::Offline, "no network"}};
  EXPECT_EQ(sync("m"), (FolderResult{"partial", 0, 1, std::nullopt, {{"storage-sync.json", "offline"}}}));
}

TEST_F(Run, FoldersThatAreNotOursAreSkipped) {
  meeting("ours", {});
  fs::create_directories(events_ / "empty");
  fs::create_directories(events_ / "theirs");
  write(events_ / "theirs" / "meeting.json", R"({"recordedBy": "someone-else"})");
  // The name alone is refused, before the folder is looked at. Each skipped folder gives a short
  // reason in the result and a longer one in the log.
  EXPECT_EQ(sync("../ours"), FolderResult::skipped("folder-name"));
  EXPECT_EQ(sync("empty"), FolderResult::skipped("no-meeting"));
  EXPECT_EQ(sync("theirs"), FolderResult::skipped("not-ours"));
  EXPECT_THAT(io_.lines, ElementsAre("storage sync: skipped (not a plain folder name)", "storage sync: skipped (no meeting.json)",
                                     "storage sync: skipped (not recorded by this build)"));
}

TEST_F(Run, ResolveKeepsToFoldersDirectlyInsideTheEventsFolder) {
  meeting("inside", {});
  fs::create_directories(root_ / "elsewhere");
  // The link lies directly inside the events folder but leads out of it, so checking the name is
  // not enough; the path has to be resolved before it is compared.
  fs::create_symlink(root_ / "elsewhere", events_ / "linked");
  EXPECT_EQ(io_.resolve("inside").value(), fs::canonical(events_ / "inside"));
  EXPECT_EQ(io_.resolve("../inside").error(), "not a plain folder name");
  EXPECT_EQ(io_.resolve("linked").error(), "outside the events folder");
  EXPECT_EQ(io_.resolve("missing").error(), "no such folder");
  // A second FakeIo whose events folder does not exist, to tell that case from a missing meeting
  // folder.
  FakeIo nowhere(state_, root_ / "no-events", transport());
  EXPECT_EQ(nowhere.resolve("inside").error(), "no events folder");
}

TEST_F(Run, UnreadableFileFailsAtOnce) {
  AccessToken token{"t", "anna@example.com"};
  // No meeting was made, so there is no such file. The failure is found before anything is sent.
  EXPECT_EQ(put_file(io_, base(), token, "m", "notes.txt", events_ / "m" / "notes.txt"),
            (PutOutcome{PutOutcome::Kind::Failed, "FileUnreadable"}));
  EXPECT_TRUE(server_.received().empty());
}

TEST_F(Run, AServiceThatCannotBeReachedIsTriedThreeTimes) {
  meeting("m", {"notes.txt"});
  // Nothing listens on port 1: every attempt goes unanswered.
  EXPECT_EQ(sync_folder(io_, "http://127.0.0.1:1/meetings/", "m", events_ / "m", false),
            (FolderResult{"partial", 0, 1, std::nullopt,
                          {{"meeting.json", "storage did not answer"}, {"notes.txt", "storage did not answer"}}}));
  EXPECT_THAT(io_.pauses, ElementsAre(1, 5));
  EXPECT_TRUE(files::read_marker(events_ / "m").files.empty());
}

TEST_F(Run, TheBearerTokenNeverTravelsOverPlainHttp) {
  meeting("m", {});
  // A default Transport lacks the loopback permission of the fixture, so the request is stopped on
  // this side and the server sees nothing, not even a connection attempt with the token in it.
  const auto answer = send_put(base() + "anna@example.com/m/meeting.json", "secret", events_ / "m" / "meeting.json",
                               "meeting.json", Transport{}, nullptr);
  EXPECT_FALSE(answer.answered);
  EXPECT_TRUE(server_.received().empty());
}

TEST_F(Run, SweepRunsNewAndUploadedMeetingsOnly) {
  const std::int64_t since = 1772600000;  // 2026-03-04T04:53:20Z
  // Starts at 1772614800, after since, so it runs. b-old starts before since and has no marker, so
  // it does not.
  meeting("a-new", {}, "2026-03-04T09:00:00Z");
  meeting("b-old", {}, "2026-03-01T09:00:00Z");
  const auto uploaded = meeting("c-old-uploaded", {"notes.txt"}, "2026-03-01T09:00:00Z");
  plan::Marker marker;
  // An entry in the marker is what lets an old meeting run. Its MD5 does not match the file, so
  // meeting.json counts as changed and goes up again together with notes.txt.
  marker.files["meeting.json"] = {"stale", "2026-03-01T10:00:00Z"};
  ASSERT_TRUE(files::write_marker(uploaded, marker));
  meeting("d-excluded", {}, "2026-03-04T09:00:00Z");
  meeting(".hidden", {}, "2026-03-04T09:00:00Z");

  // One file from a-new and two from c-old-uploaded make 3. The six requests are these three, a
  // marker for each folder, and the HEAD.
  EXPECT_EQ(sweep(io_, base(), since, "d-excluded", false), (FolderResult{"synced", 3, 0, std::nullopt}));
  const auto requests = server_.received();
  ASSERT_EQ(requests.size(), 6u);
  EXPECT_NE(requests[0].target.find("/a-new/meeting.json"), std::string::npos);
  // A marker that does not say where its files went: storage is asked first.
  EXPECT_EQ(requests[2].method, "HEAD");
  EXPECT_NE(requests[2].target.find("/c-old-uploaded/meeting.json"), std::string::npos);
  EXPECT_NE(requests[3].target.find("/c-old-uploaded/meeting.json"), std::string::npos);
  EXPECT_NE(requests[4].target.find("/c-old-uploaded/notes.txt"), std::string::npos);
}

TEST_F(Run, SweepKeepsTheWorstResultAndStopsAtOff) {
  meeting("a", {});
  meeting("b", {});
  meeting("c", {});
  meeting("d", {});
  // a synced; b partial X; c partial Y; d synced.
  server_.script({{201, {}}, {201, {}}, coded(400, "X"), coded(400, "Y")});
  // Folders run in name order, and a partial one does not stop the sweep. The counts are added up,
  // one each from a and d, while the code is that of the first failure, X and not Y. File names
  // get their folder in front so that the two can be told apart.
  EXPECT_EQ(sweep(io_, base(), 0, std::nullopt, false),
            (FolderResult{"partial", 2, 2, "X", {{"b/meeting.json", "storage answered X"}, {"c/meeting.json", "storage answered Y"}}}));

  meeting("e", {});
  meeting("f", {});
  // a has nothing left to send, so the first two replies go to b's meeting.json and marker and the
  // 403 meets c.
  server_.script({{201, {}}, {201, {}}, coded(403, "Forbidden")});
  EXPECT_EQ(sweep(io_, base(), 0, std::nullopt, false), (FolderResult{"off", 1, 0, "Forbidden"}));
  // b went up this time, then c was refused: e and f were not run.
  for (const auto& request : server_.received()) {
    EXPECT_EQ(request.target.find("/e/"), std::string::npos);
    EXPECT_EQ(request.target.find("/f/"), std::string::npos);
  }

  // The latch from the 403 is still set, so a new sweep in the same session reports off again with
  // the old reason and no uploads.
  EXPECT_EQ(sweep(io_, base(), 0, std::nullopt, false), (FolderResult{"off", 0, 0, "Forbidden"}));
}

}  // namespace
}  // namespace meeting_storage::run
