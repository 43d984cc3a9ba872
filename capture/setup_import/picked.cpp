#include "capture/setup_import/picked.h"

#include "capture/ai_setup/config.h"
#include "capture/calendar/client_config.h"
#include "common/json_strict.h"

#include <cstddef>

namespace setup_import {
namespace {

using nlohmann::json;
using login::setup::SetupOutcome;

constexpr std::size_t kMaxBytes = 64 * 1024;
constexpr std::size_t kMaxLabel = 40;
constexpr char kPickBoth[] = "Pick both setup files: ai.json and oauth-clients.json";
constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";

bool label_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' || c == '-' ||
         c == '.' || c == '_';
}

enum class Kind { AiFile, HostedKey, HostedSite, Clients };

// A setup file's object, read with the strict reader (its depth limit keeps a hostile file from
// growing without bound when it is copied and written out again), or why it is none, in the words
// that follow a file's label. A key given twice keeps its last value, as the app's readers keep it.
common::Result<json> setup_object(std::string_view text) {
  if (text.size() > kMaxBytes) return common::err(std::string("larger than 64 KiB"));
  auto parsed = common::json_strict::parse(text, {.allow_duplicate_keys = true});
  if (const auto* error = std::get_if<common::json_strict::Error>(&parsed)) {
    return common::err(std::string(*error == common::json_strict::Error::too_deep ? "nested too deeply"
                                                                                   : "not valid JSON"));
  }
  auto& value = std::get<json>(parsed);
  if (!value.is_object()) return common::err(std::string("not valid JSON"));
  return std::move(value);
}

common::Result<Kind> kind_of(const SetupFile& file) {
  const auto label = label_of(file.name);
  const auto object = setup_object(file.text);
  if (!object) return common::err(label + ": " + object.error());
  const auto& top = *object;
  if (top.empty()) return common::err(label + ": not a setup file");
  if (const auto vendor = top.find("vendor"); vendor != top.end()) {
    if (*vendor != "zemly") return Kind::AiFile;
    const auto block = top.find("zemly");
    return block != top.end() && block->is_object() && block->contains("site") ? Kind::HostedSite : Kind::HostedKey;
  }
  if (top.contains("google") || top.contains("microsoft")) return Kind::Clients;
  return common::err(label + ": not a setup file");
}

// The destination of a hosted-account text, or the setup's reason why it is none.
common::Result<login::setup::Destination> hosted_destination(std::string_view ai_text) {
  auto outcome = login::setup::setup_from_text(ai_text, std::nullopt);
  if (outcome.state == SetupOutcome::State::Account && outcome.destination) return std::move(*outcome.destination);
  if (outcome.state == SetupOutcome::State::Invalid) return common::err(std::move(outcome.reason));
  return common::err(std::string("ai.json: not a Zemly account setup"));
}

// A sign-in in the current `oauth-clients.json` that the app can use and the picked file does not
// replace: the refusal that keeps it.
common::Result<void> nothing_usable_lost(const std::optional<std::string>& current, const json& picked) {
  const auto kept = [](const char* provider) {
    return common::err("oauth-clients.json: the " + std::string(provider) +
                       " sign-in already set up cannot be kept. Pick a file that names it too");
  };
  if (!picked.contains("microsoft") && login::setup::microsoft_ids(current)) return kept("Microsoft");
  if (!picked.contains("google") && calendar::client_config::client_from(current, true)) return kept("Google");
  return {};
}

// The current file's entries, read as the app's readers read it (they skip a byte-order mark before
// the text) and within a setup file's limits, so that they can be written out again. A file that
// cannot be carried over is replaced, as long as that loses no sign-in the app can use.
common::Result<json> carried_over(const std::optional<std::string>& current, const json& picked) {
  if (!current) return json::object();
  std::string_view text = *current;
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(std::string_view(kByteOrderMark).size());
  if (auto entries = setup_object(text)) return std::move(*entries);
  ZEMLY_TRY(nothing_usable_lost(current, picked));
  return json::object();
}

// The hosted account's block as the setup reader reads it.
common::Result<ai::zemly::Config> hosted_config(std::string_view ai_text) {
  auto parsed = ai::config::parse(ai_text);
  if (const auto* file = std::get_if<ai::config::AiFile>(&parsed)) {
    if (const auto* zemly = std::get_if<ai::zemly::Config>(&file->vendor)) return *zemly;
  }
  return common::err(std::string("ai.json: not a Zemly account setup"));
}

}  // namespace

nlohmann::ordered_json Preview::to_json() const {
  nlohmann::ordered_json out;
  out["destination"] = destination.to_json();
  out["site"] = site ? nlohmann::ordered_json(*site) : nlohmann::ordered_json(nullptr);
  out["siteName"] = site ? nlohmann::ordered_json(ai::zemly::site_name(*site)) : nlohmann::ordered_json(nullptr);
  return out;
}

std::string label_of(std::string_view name) {
  std::string label;
  for (const char c : name) {
    if (label.size() == kMaxLabel) break;
    if (label_char(c)) label += c;
  }
  return label.empty() ? "file" : label;
}

common::Result<Picked> classify(const std::vector<SetupFile>& files) {
  std::vector<const SetupFile*> ai_files, clients, hosted;
  Kind hosted_kind = Kind::HostedKey;
  for (const auto& file : files) {
    const auto kind = ZEMLY_TRY(kind_of(file));
    if (kind == Kind::AiFile) ai_files.push_back(&file);
    if (kind == Kind::Clients) clients.push_back(&file);
    if (kind == Kind::HostedKey || kind == Kind::HostedSite) {
      hosted.push_back(&file);
      hosted_kind = kind;
    }
  }
  if (!hosted.empty()) {
    if (files.size() != 1) return common::err(std::string("A Zemly account setup is one file: pick only that file"));
    if (hosted_kind == Kind::HostedSite) return Picked(SiteAccount{hosted.front()->text});
    return Picked(KeyAccount{hosted.front()->text});
  }
  if (ai_files.size() != 1 || clients.size() != 1) return common::err(std::string(kPickBoth));
  return Picked(Pair{ai_files.front()->text, clients.front()->text});
}

common::Result<Preview> preview_picked(const Picked& picked) {
  if (const auto* key = std::get_if<KeyAccount>(&picked)) {
    auto checked = ZEMLY_TRY(checked_account(key->text));
    return Preview{std::move(checked.destination), std::nullopt};
  }
  if (const auto* site = std::get_if<SiteAccount>(&picked)) {
    auto checked = ZEMLY_TRY(checked_site(site->text));
    return Preview{std::move(checked.destination), std::move(checked.site_host)};
  }
  const auto& pair = std::get<Pair>(picked);
  auto outcome = login::setup::setup_from_text(pair.ai, pair.oauth);
  if (outcome.state == SetupOutcome::State::Ready && outcome.destination) {
    return Preview{std::move(*outcome.destination), std::nullopt};
  }
  if (outcome.state == SetupOutcome::State::Invalid) return common::err(std::move(outcome.reason));
  return common::err(std::string(kPickBoth));
}

common::Result<SiteValues> checked_site(std::string_view ai_text) {
  const auto parsed = setup_object(ai_text);
  const json top = parsed ? *parsed : json::object();
  if (const auto block = top.find("zemly"); block != top.end() && block->is_object() && block->contains("key")) {
    return common::err(std::string("ai.json: a Zemly account file with a website holds no key"));
  }
  auto destination = ZEMLY_TRY(hosted_destination(ai_text));
  const auto config = ZEMLY_TRY(hosted_config(ai_text));
  if (!config.site) return common::err(std::string("ai.json: a Zemly account file with a website needs the website"));
  return SiteValues{*config.site, config.server, *config.site_host(), std::move(destination)};
}

common::Result<AccountValues> checked_account(std::string_view ai_text) {
  auto destination = ZEMLY_TRY(hosted_destination(ai_text));
  const auto config = ZEMLY_TRY(hosted_config(ai_text));
  auto key = ai::config::import_key(ai_text);
  if (const auto* refusal = std::get_if<ai::config::KeyRefusal>(&key)) return common::err("ai.json: " + refusal->text);
  return AccountValues{config.server, std::get<std::string>(std::move(key)), std::move(destination)};
}

std::string site_ai_text(std::string_view site, std::string_view server) {
  nlohmann::ordered_json block;
  block["site"] = site;
  block["server"] = server;
  nlohmann::ordered_json out;
  out["vendor"] = "zemly";
  out["zemly"] = std::move(block);
  return out.dump() + "\n";
}

std::string account_ai_text(std::string_view server) {
  nlohmann::ordered_json out;
  out["vendor"] = "zemly";
  out["zemly"] = nlohmann::ordered_json{{"server", server}};
  return out.dump() + "\n";
}

common::Result<std::string> merged_clients(const std::optional<std::string>& current, std::string_view picked) {
  const auto added = setup_object(picked);
  if (!added) return common::err("oauth-clients.json: " + added.error());
  auto merged = ZEMLY_TRY(carried_over(current, *added));
  for (const auto& [key, value] : added->items()) merged[key] = value;
  std::string text;
  try {
    text = merged.dump(2) + "\n";
  } catch (const json::exception&) {
    return common::err(std::string("oauth-clients.json: cannot be written"));
  }
  // The file is read at every start: it stays one that could be picked again. Only a file made to
  // grow when indented (deep nesting, many tiny values) gets past the limits of its parts.
  if (text.size() > kMaxBytes) return common::err(std::string("oauth-clients.json: larger than 64 KiB when saved"));
  return text;
}

}  // namespace setup_import
