#pragma once

#include "capture/login/setup.h"
#include "common/result.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// The pure half of importing setup files: what a set of picked files is, what it would set up, and
// the texts to write. Nothing here touches the disk or the keychain.
namespace setup_import {

// One picked file: its name as the user's system gives it and its content.
struct SetupFile {
  std::string name;
  std::string text;
};

// The hosted account file that carries its key.
struct KeyAccount {
  std::string text;
};
// The hosted account file that names the account's website; the computer is paired later.
struct SiteAccount {
  std::string text;
};
// `ai.json` and `oauth-clients.json` of the company's own cloud.
struct Pair {
  std::string ai;
  std::string oauth;
};
using Picked = std::variant<KeyAccount, SiteAccount, Pair>;

// The answer of `setup_check`: where AI and storage would go, and the website's host for the
// website form.
struct Preview {
  login::setup::Destination destination;
  std::optional<std::string> site;

  // {"destination", "site", "siteName"}: "siteName" is the website's registrable domain.
  nlohmann::ordered_json to_json() const;
};

struct SiteValues {
  std::string site;
  std::string server;
  std::string site_host;
  login::setup::Destination destination;
};

struct AccountValues {
  std::string server;
  std::string key;
  login::setup::Destination destination;
};

// Up to 40 of the name's ASCII letters, digits, spaces, "-", "." and "_", the rest dropped; "file"
// when none is left.
std::string label_of(std::string_view name);

// What the files are, or the message about the first file (in the given order) that is none.
common::Result<Picked> classify(const std::vector<SetupFile>& files);
common::Result<Preview> preview_picked(const Picked& picked);
common::Result<SiteValues> checked_site(std::string_view ai_text);
common::Result<AccountValues> checked_account(std::string_view ai_text);

// `ai.json` of the hosted account as it is written: compact, one newline at the end; the key form
// names only the server (its key goes to the keychain, never into a file).
std::string site_ai_text(std::string_view site, std::string_view server);
std::string account_ai_text(std::string_view server);

// The picked `oauth-clients.json` laid over the current one (entries replaced whole; a missing current
// file, or one that cannot be carried over and holds no sign-in the app could use beside the picked
// ones, counts as empty): sorted keys, two-space indent, one newline at the end, at most 64 KiB.
common::Result<std::string> merged_clients(const std::optional<std::string>& current, std::string_view picked);

}  // namespace setup_import
