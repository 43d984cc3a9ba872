#pragma once

#include "capture/ai_setup/provider.h"
#include "capture/ai_setup/storage_config.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

// The AI setup file `ai.json`: which AI the application uses and where, the company's sign-in choice
// and the meeting storage. Only read_text touches the disk; everything else is pure.
namespace ai::config {

// The text that stands in for a missing `ai.json`: the hosted account service.
inline constexpr char kBuiltInDefault[] =
    R"({"vendor":"zemly","zemly":{"site":"https://account.zemly.io","server":"https://live.zemly.io"}})";
// Every hosted-account key begins with these 9 characters.
inline constexpr char kAccountKeyPrefix[] = "zemly_ak_";

enum class SignInProvider { Google, Microsoft };

struct SignInChoice {
  SignInProvider provider = SignInProvider::Google;
  std::optional<std::string> domain;  // trimmed, never blank
  bool operator==(const SignInChoice&) const = default;
};

struct AiFile {
  provider::Vendor vendor;
  std::optional<SignInChoice> sign_in;                    // Azure and Google only
  std::optional<storage_config::MeetingStorage> storage;  // Azure and Google only
};

struct ConfigError {
  enum class Kind {
    NoProject,  // no setup text at all, or a Google setup without a project
    Invalid,    // any other fault; `text` says which
  };
  Kind kind = Kind::Invalid;
  std::string text;

  static ConfigError no_project() { return {Kind::NoProject, {}}; }
  static ConfigError invalid(std::string text) { return {Kind::Invalid, std::move(text)}; }
  // The sentence for the user.
  std::string reason() const;
  bool operator==(const ConfigError&) const = default;
};

using Text = std::variant<std::string, ConfigError>;
using Parsed = std::variant<AiFile, ConfigError>;

// The text of `ai.json` in the folder. A missing file (or no folder) gives the built-in text when one
// is given and not blank, else NoProject; any other read failure "the file cannot be read".
Text read_text(const std::optional<std::filesystem::path>& folder, std::optional<std::string_view> built_in);

// The whole validation of the file; the first fault wins.
Parsed parse(std::string_view text);

// The sign-in choice alone (for the login setup); it is not compared with the vendor.
std::variant<std::optional<SignInChoice>, ConfigError> parse_sign_in_choice(std::string_view text);

// Why an imported setup file gives no hosted-account key: a bare text, without the reason's frame.
struct KeyRefusal {
  std::string text;
  bool operator==(const KeyRefusal&) const = default;
};
// The hosted-account key of an imported setup file, as written.
std::variant<std::string, KeyRefusal> import_key(std::string_view text);
// Whether a text has the account key's shape: longer than the prefix, starting with it, printable
// ASCII without spaces.
bool is_account_key(std::string_view key);

// The host-name rule: at most 253 bytes, at least one ".", labels of 1 to 63 of a-z, 0-9 and "-",
// not beginning or ending with "-".
bool host_name_ok(std::string_view text);
// "https://" followed by a host that passes host_name_ok, nothing else.
bool address_ok(std::string_view text);

}  // namespace ai::config
