#include "capture/meeting_storage/run.h"

#include "capture/meeting_storage/times.h"

namespace meeting_storage::run {
namespace {

using Kind = PutOutcome::Kind;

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

// Records one stored file in the marker and writes it.
common::Result<void, std::string> record(StorageIo& io, const std::filesystem::path& folder, plan::Marker& marker,
                                         const plan::Listing& listing, const std::string& name) {
  std::string md5;
  for (const auto& [listed, digest] : listing) {
    if (listed == name) {
      md5 = digest;
      break;
    }
  }
  marker.files[name] = {std::move(md5), times::rfc3339(io.now())};
  return io.write_marker(folder, marker);
}

}  // namespace

void to_json(nlohmann::ordered_json& json, const FolderResult& result) {
  json = nlohmann::ordered_json{{"status", result.status},
                                {"uploaded", result.uploaded},
                                {"failed", result.failed},
                                {"code", result.code ? nlohmann::ordered_json(*result.code) : nullptr}};
}

bool plain_name(std::string_view name) {
  return !name.empty() && name.find_first_of(std::string_view("/:\\\0", 4)) == std::string_view::npos &&
         name.find("..") == std::string_view::npos && name.front() != '.';
}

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
        if (!answer.answered) return {Kind::Unanswered, std::nullopt};
        return {Kind::Unanswered, put::code_or_status(answer)};
      case put::Verdict::Kind::Refresh: {
        auto renewed = io.token(true);
        if (renewed) {
          token = std::move(*renewed);
          refreshed = true;
          continue;  // at once, and not counted
        }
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
  io.set_latch({reason, session});
  return {"off", uploaded, failed, reason};
}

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
  const auto listing = io.list(folder, audio_flag);
  if (!listing) {
    io.log("storage sync: the folder could not be listed");
    return {"partial", 0, 1, "list"};
  }
  plan::Marker marker = io.read_marker(folder);
  const auto planned = plan::to_upload(*listing, marker, audio_flag);
  if (planned.empty() && !marker.blob_stale()) return {"synced", 0, 0, std::nullopt};

  auto token = io.token(false);
  if (!token) {
    const AccessDenied& denied = token.error();
    switch (denied.kind) {
      case AccessDenied::Kind::Refused:
        return latch_off(io, io.session(), denied.reason, 0, 0);
      case AccessDenied::Kind::Offline:
        io.log("storage sync: partial (offline)");
        return {"partial", 0, static_cast<std::uint32_t>(std::max<std::size_t>(planned.size(), 1)), std::nullopt};
      case AccessDenied::Kind::Other:
        io.log("storage sync: off (not signed in with Microsoft)");
        return {"off", 0, 0, std::nullopt};
    }
  }

  FolderResult result{"synced", 0, 0, std::nullopt};
  for (const std::string& name : planned) {
    const PutOutcome outcome = put_file(io, base, *token, folder_name, name, folder / name);
    switch (outcome.kind) {
      case Kind::Stored:
        if (!record(io, folder, marker, *listing, name)) {
          io.log("storage sync: the marker could not be written");
          return {"partial", result.uploaded + 1, result.failed + 1, "mark"};
        }
        ++result.uploaded;
        break;
      case Kind::Denied:
        return latch_off(io, io.session(), *outcome.code, result.uploaded, result.failed);
      case Kind::Failed:
        ++result.failed;
        if (!result.code) result.code = outcome.code;
        break;
      case Kind::Unanswered:
        ++result.failed;
        io.log("storage sync: partial (the service did not answer)");
        return {"partial", result.uploaded, result.failed, result.code ? result.code : outcome.code};
    }
  }

  if (result.failed > 0) {
    result.status = "partial";
  } else {
    const std::string marker_name(plan::kMarkerFile);
    const PutOutcome outcome = put_file(io, base, *token, folder_name, marker_name, folder / marker_name);
    switch (outcome.kind) {
      case Kind::Stored:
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
    const bool uploaded_before = !io.read_marker(*folder).files.empty();
    if (!uploaded_before && plan::started_at(meeting->text, meeting->modified) < since) continue;

    const FolderResult result = sync_folder(io, base, name, *folder, audio_flag);
    total.uploaded += result.uploaded;
    total.failed += result.failed;
    if (rank(result.status) > rank(total.status)) {
      total.status = result.status;
      total.code = result.code;
    }
    if (result.status == "off") break;
  }
  return total;
}

}  // namespace meeting_storage::run
