/*
 * Decides what storage sync uploads and turns its records into JSON and back, without touching the
 * disk or network. Name patterns filter the files, to_upload compares their MD5s with the marker,
 * and the marker and journal functions write and read the record of what was stored. Writing and
 * hashing share the same JSON builders, so a change to their fields or order also changes
 * Marker::digest() and makes markers already sent count as stale. Parsing answers damaged input
 * with an empty or fallback value.
 */
#include "capture/meeting_storage/plan.h"

#include "capture/meeting_storage/digest.h"
#include "capture/meeting_storage/times.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace meeting_storage::plan {
namespace {

bool lower_letter(char c) { return c >= 'a' && c <= 'z'; }
bool letter(char c) { return lower_letter(c) || (c >= 'A' && c <= 'Z'); }
bool digit(char c) { return c >= '0' && c <= '9'; }

// True for empty text, so the callers check the length as well.
template <class Pred>
bool all_of(std::string_view text, Pred pred) {
  return std::all_of(text.begin(), text.end(), pred);
}

// Splits "<prefix><stem>.<extension>" at the last "."; nothing when the prefix or the dot is missing.
std::optional<std::pair<std::string_view, std::string_view>> stem_and_extension(std::string_view name,
                                                                                std::string_view prefix) {
  if (!name.starts_with(prefix)) return std::nullopt;
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot < prefix.size()) return std::nullopt;
  // With the prefix "photo_", "photo_012.jpg" gives "012" and "jpg".
  return std::pair{name.substr(prefix.size(), dot - prefix.size()), name.substr(dot + 1)};
}

// "summary_" L ".txt" or "summary_" L "-" R ".txt": L two or three of a-z, R two to four ASCII letters.
bool summary(std::string_view name) {
  constexpr std::string_view kPrefix = "summary_", kSuffix = ".txt";
  if (!name.starts_with(kPrefix) || !name.ends_with(kSuffix)) return false;
  // The sizes are unsigned, so the length is checked before the subtraction below can wrap.
  if (name.size() < kPrefix.size() + kSuffix.size()) return false;
  const auto tag = name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
  const auto dash = tag.find('-');
  // Without a dash, find gives npos and substr takes the whole tag. "summary_en-US.txt" has the
  // tag "en-US", language "en" and region "US"; "summary_en-.txt" fails because its region is
  // empty.
  const auto language = tag.substr(0, dash);
  if (language.size() < 2 || language.size() > 3 || !all_of(language, lower_letter)) return false;
  if (dash == std::string_view::npos) return true;
  const auto region = tag.substr(dash + 1);
  return region.size() >= 2 && region.size() <= 4 && all_of(region, letter);
}

// 0 text and JSON, 1 audio, 2 photos.
int upload_class(std::string_view name) { return audio(name) ? 1 : photo(name) ? 2 : 0; }

// The stamp is written only when there is one. It counts towards the marker's digest, so a new
// stamp makes the stored marker stale even when the MD5 is the same.
nlohmann::ordered_json uploaded_json(const Uploaded& uploaded) {
  nlohmann::ordered_json object = {{"md5B64", uploaded.md5B64}, {"uploadedAt", uploaded.uploadedAt}};
  if (const auto& stamp = uploaded.stamp) {
    object["stamp"] = {{"device", stamp->device},          {"inode", stamp->inode},
                       {"size", stamp->size},              {"modifiedNs", stamp->modified_ns},
                       {"changedNs", stamp->changed_ns}};
  }
  return object;
}

nlohmann::ordered_json files_json(const std::map<std::string, Uploaded>& files) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  // The map iterates in name order and ordered_json keeps insertion order, so equal contents give
  // equal text, which the digest relies on.
  for (const auto& [name, uploaded] : files) object[name] = uploaded_json(uploaded);
  return object;
}

// An uploaded file's entry; none when a required field is missing or of another type. A stamp that
// does not read is left out: the file is then read again.
std::optional<Uploaded> parse_uploaded(const nlohmann::json& entry) {
  if (!entry.is_object()) return std::nullopt;
  const auto md5 = entry.find("md5B64");
  const auto at = entry.find("uploadedAt");
  if (md5 == entry.end() || at == entry.end() || !md5->is_string() || !at->is_string()) return std::nullopt;
  Uploaded uploaded{md5->get<std::string>(), at->get<std::string>()};
  if (const auto stamp = entry.find("stamp"); stamp != entry.end() && stamp->is_object()) {
    // All five numbers must be integers; if one is missing or a fraction, only the stamp is
    // dropped and the MD5 and upload time stay.
    const auto number = [&](const char* key) { return stamp->contains(key) && (*stamp)[key].is_number_integer(); };
    if (number("device") && number("inode") && number("size") && number("modifiedNs") && number("changedNs")) {
      uploaded.stamp = digest::Stamp{(*stamp)["device"].get<std::uint64_t>(), (*stamp)["inode"].get<std::uint64_t>(),
                                     (*stamp)["size"].get<std::uint64_t>(), (*stamp)["modifiedNs"].get<std::int64_t>(),
                                     (*stamp)["changedNs"].get<std::int64_t>()};
    }
  }
  return uploaded;
}

nlohmann::ordered_json destination_json(const Destination& destination) {
  return {{"account", destination.account}, {"container", destination.container}, {"path", destination.path}};
}

// Parses with exceptions off; a discarded value becomes nullopt, so callers need no try block.
std::optional<nlohmann::json> parse_json(std::string_view text) {
  auto value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

}  // namespace

bool photo(std::string_view name) {
  const auto parts = stem_and_extension(name, "photo_");
  if (!parts) return false;
  const auto [stem, extension] = *parts;
  return stem.size() >= 2 && stem.size() <= 4 && all_of(stem, digit) && (extension == "jpg" || extension == "png");
}

bool audio(std::string_view name) {
  constexpr std::string_view kPrefix = "audio_";
  if (!name.starts_with(kPrefix)) return false;
  const auto rest = name.substr(kPrefix.size());
  const auto dot = rest.rfind('.');
  // The split is at the last dot: "rec.webm" gives the stem "rec", while "a.b.webm" gives "a.b",
  // which fails because a stem may hold no dot. With no dot at all, the whole rest is the stem.
  const auto stem = rest.substr(0, dot);
  const bool stem_ok = !stem.empty() && all_of(stem, [](char c) { return letter(c) || digit(c) || c == '_' || c == '-'; });
  if (dot == std::string_view::npos) return stem_ok;
  const auto extension = rest.substr(dot + 1);
  return stem_ok && !extension.empty() && all_of(extension, [](char c) { return lower_letter(c) || digit(c); });
}

bool allowed(std::string_view name, bool audio_flag) {
  return name == "notes.txt" || name == "visual.txt" || name == "meeting.json" || name == "transcript.txt" ||
         summary(name) || photo(name) || (audio_flag && audio(name));
}

std::vector<std::string> to_upload(const Listing& listing, const Marker& marker, bool audio_flag) {
  std::vector<std::string> names;
  for (const auto& [name, md5] : listing) {
    // The filter is applied here again, so a listing made with audio allowed still yields no audio
    // when the flag is off now.
    if (!allowed(name, audio_flag)) continue;
    const auto known = marker.files.find(name);
    // Only the MD5 decides. A file whose stamp changed but whose bytes did not is left out.
    if (known == marker.files.end() || known->second.md5B64 != md5) names.push_back(name);
  }
  std::stable_sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    const int ca = upload_class(a), cb = upload_class(b);
    // For example, photo_01.jpg, audio_a.webm, notes.txt and meeting.json come out as
    // meeting.json, notes.txt, audio_a.webm, photo_01.jpg.
    return ca != cb ? ca < cb : a < b;
  });
  return names;
}

Destination destination(std::string_view base, std::string_view owner, std::string_view folder_name) {
  const auto scheme_end = base.find("://");
  const auto host_start = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
  // find gives npos when no slash follows the host; min turns that into the end of the text, and
  // the container is then empty.
  const auto host_end = std::min(base.find('/', host_start), base.size());
  const auto host = base.substr(host_start, host_end - host_start);
  auto container = base.substr(host_end);
  while (!container.empty() && container.front() == '/') container.remove_prefix(1);
  // Only the first path segment is the container: "//box/x" after the host becomes "box". The
  // account is likewise the host up to its first dot, so "acc.dom" gives "acc".
  container = container.substr(0, container.find('/'));
  return {std::string(host.substr(0, host.find('.'))), std::string(container),
          std::string(owner) + "/" + std::string(folder_name)};
}

// `sent` is left out of the hashed text because it holds this very digest; including it would
// change the result each time it was stored.
std::string Marker::digest() const {
  std::string compact;
  try {
    if (destination) {
      compact = nlohmann::ordered_json{{"files", files_json(files)}, {"destination", destination_json(*destination)}}.dump();
    } else {
      compact = files_json(files).dump();
    }
  } catch (const nlohmann::json::exception&) {
    compact.clear();  // a name that is not UTF-8: the digest of no bytes
  }
  return digest::md5_base64(compact);
}

// An absent `sent` counts as stale, as does any change to the files, their stamps or the
// destination since it was set.
bool Marker::blob_stale() const { return (!files.empty() || destination) && (!sent || *sent != digest()); }

common::Result<std::string, std::string> marker_text(const Marker& marker) {
  nlohmann::ordered_json object = {{"files", files_json(marker.files)}};
  if (marker.destination) object["destination"] = destination_json(*marker.destination);
  if (marker.sent) object["sent"] = *marker.sent;
  // dump throws on strings that are not UTF-8; the exception is turned into an error here so that
  // it does not reach the caller.
  try {
    return object.dump(2) + "\n";
  } catch (const nlohmann::json::exception& error) {
    return common::err(std::string(error.what()));
  }
}

// Reads all or nothing: one bad entry, destination or `sent` yields the empty marker, not a partly
// filled one. With no files known, to_upload then picks every allowed file. A missing "files" is
// accepted, and unknown keys are ignored.
Marker parse_marker(std::string_view text) {
  const auto value = parse_json(text);
  if (!value || !value->is_object()) return {};
  Marker marker;
  if (const auto files = value->find("files"); files != value->end()) {
    if (!files->is_object()) return {};
    for (const auto& [name, entry] : files->items()) {
      auto uploaded = parse_uploaded(entry);
      if (!uploaded) return {};
      marker.files[name] = std::move(*uploaded);
    }
  }
  if (const auto destination = value->find("destination"); destination != value->end()) {
    const auto text = [&](const char* key) -> std::optional<std::string> {
      // When the destination is not an object, end() stands in for the lookup, so the test below
      // treats it like a missing field.
      const auto field = destination->is_object() ? destination->find(key) : destination->end();
      if (field == destination->end() || !field->is_string()) return std::nullopt;
      return field->get<std::string>();
    };
    const auto account = text("account"), container = text("container"), path = text("path");
    if (!account || !container || !path) return {};
    marker.destination = Destination{*account, *container, *path};
  }
  // A null `sent` counts as absent and does not spoil the marker.
  if (const auto sent = value->find("sent"); sent != value->end() && !sent->is_null()) {
    if (!sent->is_string()) return {};
    marker.sent = sent->get<std::string>();
  }
  return marker;
}

std::string journal_line(const std::string& name, const Uploaded& uploaded) {
  try {
    return nlohmann::ordered_json{{"file", name}, {"uploaded", uploaded_json(uploaded)}}.dump() + "\n";
  } catch (const nlohmann::json::exception&) {
    return {};  // a name that is not UTF-8: not recorded, so sent again
  }
}

// Takes the lines in order, so for a file stored twice the later line wins. A journal entry also
// replaces the marker's own entry of that name, while the destination and `sent` are left alone.
void apply_journal(Marker& marker, std::string_view journal) {
  while (!journal.empty()) {
    const auto end = journal.find('\n');
    if (end == std::string_view::npos) break;  // cut short
    const auto value = parse_json(journal.substr(0, end));
    // The line is removed before it is checked, so `continue` on a bad line moves on to the next
    // instead of meeting the same one again.
    journal.remove_prefix(end + 1);
    if (!value || !value->is_object() || !value->contains("file") || !(*value)["file"].is_string()) continue;
    const auto uploaded = value->contains("uploaded") ? parse_uploaded((*value)["uploaded"]) : std::nullopt;
    if (uploaded) marker.files[(*value)["file"].get<std::string>()] = *uploaded;
  }
}

// The match is exact, case included. Damaged JSON, or a "recordedBy" that is missing or not a
// string, counts as not marked.
bool has_mark(std::string_view meeting_json, std::string_view mark) {
  const auto value = parse_json(meeting_json);
  if (!value || !value->is_object()) return false;
  const auto recorded_by = value->find("recordedBy");
  return recorded_by != value->end() && recorded_by->is_string() && recorded_by->get<std::string>() == mark;
}

std::int64_t started_at(std::string_view meeting_json, std::int64_t fallback) {
  const auto value = parse_json(meeting_json);
  if (!value || !value->is_object()) return fallback;
  const auto started = value->find("startedAt");
  if (started == value->end() || !started->is_string()) return fallback;
  // The fallback covers a string that does not parse as well as the missing and mistyped cases
  // above.
  return times::parse_rfc3339(started->get<std::string>()).value_or(fallback);
}

}  // namespace meeting_storage::plan
