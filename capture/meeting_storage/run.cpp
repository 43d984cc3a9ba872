/*
 * Brings meeting folders up to date in blob storage and reports the outcome as a FolderResult.
 * sweep() walks the events folder and hands the folders that qualify to sync_folder(), which plans
 * the uploads from the listing and the marker, gets a token, sends the files one at a time through
 * put_file() and sends the marker last. Two pieces of state outlast a run: the marker with its
 * journal, which says what was stored and where, and the latch, which keeps storage off for the
 * sign-in session after a refusal.
 */
#include "capture/meeting_storage/run.h"

#include "capture/meeting_storage/times.h"

namespace meeting_storage::run {
namespace {

using Kind = PutOutcome::Kind;

// Orders the statuses by how much they matter to a sweep, which reports the highest one it met. A
// skipped folder ranks below "synced" and so never changes the total.
int rank(std::string_view status) {
  if (status == "synced") return 1;
  if (status == "partial") return 2;
  if (status == "off") return 3;
  return 0;  // "skipped"
}

// A latch of the current session: storage stays off. A latch of an earlier session is cleared.
std::optional<Latch> latch_in_force(StorageIo& io) {
  const auto latch = io.latch();
  if (!latch) return std::nullopt;
  if (latch->session == io.session()) return latch;
  io.clear_latch();
  return std::nullopt;
}

// Records one stored file in the marker and its journal.
common::Result<void, std::string> record(StorageIo& io, const std::filesystem::path& folder, plan::Marker& marker,
                                         const plan::Contents& contents, const std::string& name) {
  // The digest comes from the listing made at the start of the run; a name the listing lacks keeps
  // an empty one. The entry goes into the marker in memory and into the journal at once, because
  // the marker file itself is not written again until all uploads are through.
  std::string md5;
  for (const auto& [listed, digest] : contents.files) {
    if (listed == name) {
      md5 = digest;
      break;
    }
  }
  const auto stamp = contents.stamps.find(name);
  plan::Uploaded& uploaded = marker.files[name] = {std::move(md5), times::rfc3339(io.now())};
  if (stamp != contents.stamps.end()) uploaded.stamp = stamp->second;
  return io.journal_stored(folder, name, uploaded);
}

// The folder name at the end of a destination path.
std::string_view folder_of(std::string_view path) { return path.substr(path.rfind('/') + 1); }

// Whether files recorded for `recorded` are at `here`; without the owner's e-mail only the account,
// container and folder name can be compared.
bool same_place(const plan::Destination& recorded, const plan::Destination& here, bool owner_known) {
  return recorded.account == here.account && recorded.container == here.container &&
         (owner_known ? recorded.path == here.path : folder_of(recorded.path) == folder_of(here.path));
}

// Forgets the files the marker records for another place, so that they are sent again.
void forget_elsewhere(plan::Marker& marker, const plan::Destination& here, bool owner_known) {
  // Resetting the marker drops its destination and its sent digest along with the files. A marker
  // without a destination is left alone, since there is nothing to compare;
  // keep_what_storage_holds() deals with that case.
  if (marker.destination && !same_place(*marker.destination, here, owner_known)) marker = {};
}

// Keeps of a marker without a destination the files that storage holds at `base` with the same MD5.
void keep_what_storage_holds(StorageIo& io, std::string_view base, const AccessToken& token,
                             std::string_view folder_name, plan::Marker& marker) {
  // One lookup per recorded file. A blob that is absent, has no MD5 or got no answer yields an
  // empty md5, which equals no recorded digest, so the entry goes and the file is sent again:
  // doubt costs an upload, not a missing file.
  std::erase_if(marker.files, [&](const auto& entry) {
    const auto stored = io.stored(put::blob_url(base, token.email, folder_name, entry.first), token.bearer);
    return stored.md5 != entry.second.md5B64;
  });
  // The marker in storage may not match what is left here, so the note that it was sent is
  // withdrawn.
  marker.sent.reset();
}

// Starts at index from, so a run that stops at planned[i] can report that file and all those after
// it with one reason.
void add_pending(FolderResult& result, const std::vector<std::string>& names, std::size_t from, const std::string& reason) {
  for (std::size_t i = from; i < names.size(); ++i) result.pending.push_back({names[i], reason});
}

std::string unreadable(std::string_view why) { return "cannot be read (" + std::string(why) + ")"; }

std::string refused(const std::optional<std::string>& code) { return "storage answered " + code.value_or("an error"); }

constexpr std::string_view kNoAnswer = "storage did not answer";

}  // namespace

void to_json(nlohmann::ordered_json& json, const FolderResult& result) {
  json = nlohmann::ordered_json{{"status", result.status},
                                {"uploaded", result.uploaded},
                                {"failed", result.failed},
                                {"code", result.code ? nlohmann::ordered_json(*result.code) : nullptr},
                                {"pending", nlohmann::ordered_json::array()}};
  for (const auto& pending : result.pending) {
    json["pending"].push_back({{"file", pending.file}, {"reason", pending.reason}});
  }
}

bool plain_name(std::string_view name) {
  // The explicit length 4 makes the NUL part of the searched set; a view built from the literal
  // alone would end before it. ".." is refused anywhere, so "a..b" fails too.
  return !name.empty() && name.find_first_of(std::string_view("/:\\\0", 4)) == std::string_view::npos &&
         name.find("..") == std::string_view::npos && name.front() != '.';
}

// The counted tries and the renewal are kept apart. Three failed attempts run as send, 1 s, send,
// 5 s, send, then Unanswered; with one renewal in between there are four sends at most. The
// address is built once, before the loop, while the bearer token is read afresh for each send.
PutOutcome put_file(StorageIo& io, std::string_view base, AccessToken& token, std::string_view folder_name,
                    std::string_view file_name, const std::filesystem::path& file) {
  const std::string url = put::blob_url(base, token.email, folder_name, file_name);
  int tries = 0;
  bool refreshed = false;
  for (;;) {
    const put::Answer answer = io.send(url, token.bearer, file, file_name);
    const put::Verdict verdict = put::classify(answer, refreshed);
    switch (verdict.kind) {
      case put::Verdict::Kind::Done:
        return {Kind::Stored, std::nullopt};
      case put::Verdict::Kind::Retry:
        if (++tries <= 2) {
          io.pause(std::chrono::seconds(tries == 1 ? 1 : 5));
          continue;
        }
        // Without an answer the status is 0, and code_or_status() would give a meaningless "HTTP
        // 0". With one, the code tells the caller what storage kept saying, for example "HTTP
        // 503".
        if (!answer.answered) return {Kind::Unanswered, std::nullopt};
        return {Kind::Unanswered, put::code_or_status(answer)};
      case put::Verdict::Kind::Refresh: {
        auto renewed = io.token(true);
        if (renewed) {
          token = std::move(*renewed);
          // From here on classify() reads another 401 as Denied, which limits the loop to one
          // successful renewal.
          refreshed = true;
          continue;  // at once, and not counted
        }
        // Only an outright refusal of the token becomes Denied, which makes the caller latch
        // storage off. Being offline, or another token failure, ends this run but leaves later
        // ones free to try.
        if (renewed.error().kind == AccessDenied::Kind::Refused) return {Kind::Denied, renewed.error().reason};
        return {Kind::Unanswered, std::nullopt};
      }
      case put::Verdict::Kind::Denied:
        return {Kind::Denied, verdict.code};
      case put::Verdict::Kind::Failed:
        return {Kind::Failed, verdict.code};
    }
  }
}

FolderResult latch_off(StorageIo& io, std::uint64_t session, const std::string& reason, std::uint32_t uploaded,
                       std::uint32_t failed) {
  io.log("storage sync: off (" + reason + ")");
  // The latch carries the session number, so latch_in_force() can drop it once another session has
  // begun.
  io.set_latch({reason, session});
  return {"off", uploaded, failed, reason};
}

// The order of the steps matters: local checks come first, then the plan, and the token is
// requested only when there is something to send. The function takes no claim on the folder
// itself; sweep() holds one around the call.
FolderResult sync_folder(StorageIo& io, std::string_view base, std::string_view folder_name,
                         const std::filesystem::path& folder, bool audio_flag) {
  if (!plain_name(folder_name)) {
    io.log("storage sync: skipped (not a plain folder name)");
    return FolderResult::skipped("folder-name");
  }
  if (const auto latch = latch_in_force(io)) return {"off", 0, 0, latch->reason};
  const auto meeting = io.meeting_json(folder);
  if (!meeting) {
    io.log("storage sync: skipped (no meeting.json)");
    return FolderResult::skipped("no-meeting");
  }
  if (!plan::has_mark(meeting->text, plan::kMark)) {
    io.log("storage sync: skipped (not recorded by this build)");
    return FolderResult::skipped("not-ours");
  }
  plan::Marker marker = io.read_marker(folder);
  const auto contents = io.list(folder, audio_flag, marker);
  if (!contents) {
    io.log("storage sync: the folder could not be listed");
    return {"partial", 0, 1, "list"};
  }
  const plan::Listing& listing = contents->files;

  FolderResult result{"synced", 0, 0, std::nullopt};
  // An allowed file that cannot be read is not in storage: it fails, and the marker does not go up.
  for (const auto& [name, why] : contents->unreadable) {
    ++result.failed;
    if (!result.code) result.code = "FileUnreadable";
    result.pending.push_back({name, unreadable(why)});
  }

  const auto owner = io.signed_in_email();
  // The signed-in address may be missing at this point, so this is a first comparison on what is
  // known. It is repeated below with the address from the token.
  forget_elsewhere(marker, plan::destination(base, owner.value_or(""), folder_name), owner.has_value());
  // Taken after the step above on purpose: a marker that was just reset has no files left and
  // counts as new, not as unknown. The value is kept because marker.destination is filled in
  // later.
  const bool unknown = !marker.destination && !marker.files.empty();  // written by an older version
  auto planned = plan::to_upload(listing, marker, audio_flag);
  // Nothing to send and nothing to look up, so the run ends without a token. Unreadable files
  // still turn the result into "partial".
  if (planned.empty() && !marker.blob_stale() && !unknown) {
    if (result.failed == 0) return result;
    result.status = "partial";
    io.log("storage sync: partial, 0 uploaded, " + std::to_string(result.failed) + " failed");
    return result;
  }
  if (!marker.destination && !unknown) {
    // Noted before anything goes up: a run that does not finish leaves the folder pending.
    marker.destination = plan::destination(base, owner.value_or(""), folder_name);
    if (!io.write_marker(folder, marker)) {
      io.log("storage sync: the marker could not be written");
      return {"partial", 0, result.failed + 1, "mark", std::move(result.pending)};
    }
  }

  auto token = io.token(false);
  if (!token) {
    const AccessDenied& denied = token.error();
    switch (denied.kind) {
      case AccessDenied::Kind::Refused:
        return latch_off(io, io.session(), denied.reason, 0, 0);
      case AccessDenied::Kind::Offline: {
        io.log("storage sync: partial (offline)");
        // With no file planned, only the marker is outstanding, so it is the one reported. The
        // count follows suit: 3 planned and 1 unreadable give 4 failed, 0 planned and 0 unreadable
        // give 1.
        add_pending(result, planned.empty() ? std::vector<std::string>{std::string(plan::kMarkerFile)} : planned, 0,
                    "offline");
        const auto failed = static_cast<std::uint32_t>(std::max<std::size_t>(planned.size(), 1)) + result.failed;
        return {"partial", 0, failed, std::nullopt, std::move(result.pending)};
      }
      case AccessDenied::Kind::Other:
        io.log("storage sync: off (not signed in with Microsoft)");
        add_pending(result, planned, 0, "not signed in");
        return {"off", 0, 0, std::nullopt, std::move(result.pending)};
    }
  }

  const auto here = plan::destination(base, token->email, folder_name);
  forget_elsewhere(marker, here, true);
  if (unknown) keep_what_storage_holds(io, base, *token, folder_name, marker);
  // Differs when the marker was just reset, had no destination, or was noted without the owner's
  // address. The first plan was made from the old entries, so it is made again from those that
  // remain.
  if (marker.destination != here) {
    marker.destination = here;
    planned = plan::to_upload(listing, marker, audio_flag);
  }

  for (std::size_t i = 0; i < planned.size(); ++i) {
    const std::string& name = planned[i];
    const PutOutcome outcome = put_file(io, base, *token, folder_name, name, folder / name);
    switch (outcome.kind) {
      case Kind::Stored:
        // The blob is in storage but could not be noted, so it counts as both uploaded and failed,
        // and the run stops before sending more that it cannot record.
        if (!record(io, folder, marker, *contents, name)) {
          io.log("storage sync: the marker could not be written");
          return {"partial", result.uploaded + 1, result.failed + 1, "mark", std::move(result.pending)};
        }
        ++result.uploaded;
        break;
      case Kind::Denied:
        // put_file() sets a code on each Denied outcome, so the dereference holds.
        return latch_off(io, io.session(), *outcome.code, result.uploaded, result.failed);
      case Kind::Failed:
        // The fault lies with this one file, so the loop goes on with the next. Only the first
        // code is kept for the result, while each file gets its own reason.
        ++result.failed;
        if (!result.code) result.code = outcome.code;
        result.pending.push_back({name, outcome.code == "FileUnreadable" ? unreadable("gone or changed")
                                                                          : refused(outcome.code)});
        break;
      case Kind::Unanswered:
        // The rest would likely meet the same silence, so the run ends. With 5 files planned and
        // the third unanswered, the result has 2 uploaded, 1 failed and 3 pending.
        ++result.failed;
        io.log("storage sync: partial (the service did not answer)");
        add_pending(result, planned, i, outcome.code ? refused(outcome.code) : std::string(kNoAnswer));
        return {"partial", result.uploaded, result.failed, result.code ? result.code : outcome.code,
                std::move(result.pending)};
    }
  }

  // The marker goes up only when each file it should list is stored; after a failure the copy in
  // storage stays as it was.
  if (result.failed > 0) {
    result.status = "partial";
  } else {
    const std::string marker_name(plan::kMarkerFile);
    // The marker file takes in what the journal and this run hold, then goes up as it stands.
    if (!io.write_marker(folder, marker)) {
      io.log("storage sync: the marker could not be written");
      return {"partial", result.uploaded, 1, "mark", std::move(result.pending)};
    }
    const PutOutcome outcome = put_file(io, base, *token, folder_name, marker_name, folder / marker_name);
    switch (outcome.kind) {
      case Kind::Stored:
        // Set only once storage has taken the marker, then written to disk in a second pass, since
        // the write before the upload could not yet know the outcome.
        marker.sent = marker.digest();
        if (!io.write_marker(folder, marker)) {
          io.log("storage sync: the marker could not be written");
          return {"partial", result.uploaded, 1, "mark"};
        }
        break;
      case Kind::Denied:
        return latch_off(io, io.session(), *outcome.code, result.uploaded, result.failed);
      case Kind::Failed:
      case Kind::Unanswered:
        ++result.failed;
        result.code = outcome.code;
        result.status = "partial";
        result.pending.push_back({marker_name, outcome.code ? refused(outcome.code) : std::string(kNoAnswer)});
        break;
    }
  }
  io.log("storage sync: " + result.status + ", " + std::to_string(result.uploaded) + " uploaded, " +
         std::to_string(result.failed) + " failed");
  return result;
}

FolderResult sweep(StorageIo& io, std::string_view base, std::int64_t since, const std::optional<std::string>& exclude,
                   bool audio_flag) {
  FolderResult total{"synced", 0, 0, std::nullopt};
  for (const std::string& name : io.folders()) {
    if ((exclude && name == *exclude) || !plain_name(name)) continue;
    // Checked again for each folder, because the latch can be set while the sweep is under way.
    if (const auto latch = latch_in_force(io)) return {"off", total.uploaded, total.failed, latch->reason};
    const auto folder = io.resolve(name);
    if (!folder) {
      io.log("storage sync: skipped (not inside the events folder)");
      continue;
    }
    const auto meeting = io.meeting_json(*folder);
    if (!meeting) continue;
    if (!plan::has_mark(meeting->text, plan::kMark)) {
      io.log("storage sync: skipped (not recorded by this build)");
      continue;
    }
    // The claim lives until the end of this pass, so it covers both the marker read here and the
    // whole of sync_folder().
    const auto claim = io.claim(name);
    if (!claim) continue;  // its own run reports it
    const plan::Marker marker = io.read_marker(*folder);
    const bool begun = !marker.files.empty() || marker.destination;
    // A folder whose sync was begun is finished whatever its age; since only keeps out older
    // folders that were never started.
    if (!begun && plan::started_at(meeting->text, meeting->modified) < since) continue;

    const FolderResult result = sync_folder(io, base, name, *folder, audio_flag);
    total.uploaded += result.uploaded;
    total.failed += result.failed;
    for (const auto& pending : result.pending) total.pending.push_back({name + "/" + pending.file, pending.reason});
    // The comparison is strict, so the first folder to reach the highest rank supplies the code:
    // after a "partial" with code "list", a later "partial" does not replace it.
    if (rank(result.status) > rank(total.status)) {
      total.status = result.status;
      total.code = result.code;
    }
    // "off" concerns the account rather than the folder, so the remaining folders would fare no
    // better.
    if (result.status == "off") break;
  }
  return total;
}

}  // namespace meeting_storage::run
