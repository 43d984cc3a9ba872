/*
 * Turns the JSON text of the setup into typed settings, or into the first fault found, returned as
 * a value. read_text gets the text from the folder or the built-in default, and parse picks a
 * vendor parser by the `vendor` word; Azure and Google settings go on to finish_company for
 * sign-in and storage, while a hosted account ends in parse_zemly. parse_sign_in_choice and
 * import_key parse the text anew and look at one block each, so they can succeed on a file that
 * parse refuses. The lookup helpers return pointers into the parsed JSON, which has to outlive
 * their use.
 */
#include "capture/ai_setup/config.h"

#include "common/text.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace ai::config {
namespace {

using nlohmann::json;

const std::string kAzureEndpointText = std::string("the Azure endpoint must be https://<name>") + azure::kServicesSuffix;
constexpr char kBadProject[] = "the project id has characters a project id cannot have";

// Plain ranges instead of std::islower keep the answer independent of the locale and defined for
// negative char values, such as the bytes of a UTF-8 character where char is signed.
bool is_lower_or_digit(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Whether every byte passes the test and the length (in bytes) is within the bounds. Any byte of a
// non-ASCII character fails the ASCII classes, so counting bytes equals counting characters here.
template <class Test>
bool all_of(std::string_view text, std::size_t min, std::size_t max, Test test) {
  if (text.size() < min || text.size() > max) return false;
  for (const char c : text) {
    if (!test(c)) return false;
  }
  return true;
}

// The member of an object, or nullptr when the key is missing or its value is null.
const json* member(const json& object, std::string_view key) {
  // A lookup on an array, number or string gives nullptr too, so calls can be chained without type
  // checks: a top level of `[1]` ends as "no vendor".
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

// Gives nullptr for a value of another type as well as for a missing or null one. Required fields
// turn that into a refusal; optional ones, such as the Google location, are skipped.
const std::string* text_member(const json& object, std::string_view key) {
  const json* value = member(object, key);
  return value && value->is_string() ? value->get_ptr<const std::string*>() : nullptr;
}

std::optional<json> read_json(std::string_view text) {
  // The `false` turns off parse exceptions: broken text comes back as a discarded value. Other
  // JSON passes, even `5`, so callers still have to check the shape.
  json value = json::parse(text, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

ConfigError invalid(std::string text) { return ConfigError::invalid(std::move(text)); }

std::optional<std::string> trimmed_non_blank(const json& object, std::string_view key) {
  const std::string* value = text_member(object, key);
  if (!value) return std::nullopt;
  const auto trimmed = common::text::trim(*value);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::string ascii_lower(std::string text) {
  // Only A to Z change. The bytes of non-ASCII characters stay as they are, so address_ok still
  // refuses them.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return text;
}

// The sign-in domain of a "signIn" block, lower-cased: domains compare without case, so "ACME.COM"
// names the same company as "acme.com".
std::optional<std::string> sign_in_domain(const json& block) {
  auto domain = trimmed_non_blank(block, "domain");
  if (domain) domain = ascii_lower(std::move(*domain));
  return domain;
}

// A hosted account's address, lower-cased: with no path, it is a scheme and a host name, which both
// compare without case, so "https://ZEMLY.ACME.CO.JP" is "https://zemly.acme.co.jp".
std::optional<std::string> account_address(const std::string& text) {
  auto address = ascii_lower(text);
  if (!address_ok(address)) return std::nullopt;
  return address;
}

// The order of the checks decides which fault is reported: endpoint, scope, region, chat
// deployment, voice. Values are compared as written, so an upper-case letter in the endpoint is
// refused, unlike in a hosted account's address.
std::variant<azure::Config, ConfigError> parse_azure(const json& top) {
  const json* block = member(top, "azure");
  if (!block || !block->is_object()) return invalid("no azure block");
  azure::Config config;

  const std::string* endpoint = text_member(*block, "endpoint");
  const std::string_view scheme = "https://";
  const std::string_view suffix = azure::kServicesSuffix;
  // The null test has to come first, as the others dereference the pointer. The length test keeps
  // the unsigned subtraction below from wrapping.
  if (!endpoint || !endpoint->starts_with(scheme) || !endpoint->ends_with(suffix) ||
      endpoint->size() < scheme.size() + suffix.size()) {
    return invalid(kAzureEndpointText);
  }
  const auto name = std::string_view(*endpoint).substr(scheme.size(), endpoint->size() - scheme.size() - suffix.size());
  if (!all_of(name, 1, 64, [](char c) { return is_lower_or_digit(c) || c == '-'; })) return invalid(kAzureEndpointText);
  config.host = std::string(name) + azure::kServicesSuffix;

  const std::string* scope = text_member(*block, "scope");
  if (!scope || *scope != azure::kDefaultScope) {
    return invalid(std::string("the Azure scope must be ") + azure::kDefaultScope);
  }
  const std::string* region = text_member(*block, "region");
  if (!region || *region != "swedencentral") return invalid("only the swedencentral region is supported");
  config.region = *region;

  if (const json* deployments = member(*block, "deployments")) {
    if (const json* chat = member(*deployments, "chat")) {
      // is_string has to be tested before get_ref, which throws on a value of another type. A null
      // chat never gets here and counts as not named.
      const auto ok = chat->is_string() && all_of(chat->get_ref<const std::string&>(), 1, 64, [](char c) {
                        return is_letter(c) || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
                      });
      if (!ok) return invalid("the chat deployment name has characters a deployment name cannot have");
      config.chat_deployment = chat->get<std::string>();
    }
  }

  const json* voice = member(*block, "voiceLive");
  if (voice) {
    if (const std::string* live = text_member(*voice, "endpoint")) {
      // Built from the host accepted above, so the voice address has to name the same resource. An
      // endpoint that is not a string is passed over, not refused.
      const std::string expected = "wss://" + config.host + "/voice-live/realtime";
      if (*live != expected) {
        return invalid(std::string("the Azure voice endpoint must be wss://<same name>") + azure::kServicesSuffix +
                       "/voice-live/realtime");
      }
      config.voice_live_endpoint = *live;
    }
    if (const json* phrases = member(*voice, "phraseList")) {
      if (!phrases->is_array()) return invalid("the phrase list must be strings");
      for (const auto& phrase : *phrases) {
        if (!phrase.is_string()) return invalid("the phrase list must be strings");
        config.phrase_list.push_back(phrase.get<std::string>());
      }
    }
  }
  return config;
}

std::variant<google::Config, ConfigError> parse_google(const json& top) {
  const json* block = member(top, "google");
  // A missing block and a missing, blank or non-string project all give no_project, which has its
  // own sentence in reason().
  const auto project = block ? trimmed_non_blank(*block, "project") : std::nullopt;
  if (!project) return ConfigError::no_project();
  if (!all_of(*project, 1, 100, [](char c) { return is_lower_or_digit(c) || c == '-' || c == '.' || c == ':'; })) {
    return invalid(kBadProject);
  }
  // `block` cannot be null here, since a project was found in it. "EU" is refused, but a location
  // that is not a string is ignored.
  if (const std::string* location = text_member(*block, "location"); location && *location != "eu") {
    return invalid("only the eu location is supported");
  }
  return google::Config{*project};
}

Parsed parse_zemly(const json& top) {
  // Three passes fix which fault is named when there are several: sign-in, then meeting storage,
  // then other keys. Walking the keys instead of calling member also catches null values, so
  // `"signIn":null` is refused here though it counts as absent in an Azure or Google file.
  for (const auto& [key, value] : top.items()) {
    if (key == "signIn") return invalid("a Zemly account has no sign-in");
  }
  for (const auto& [key, value] : top.items()) {
    if (key == "meetingStorage") return invalid("a Zemly account has no meeting storage");
  }
  for (const auto& [key, value] : top.items()) {
    if (key != "vendor" && key != "zemly") return invalid("a Zemly account setup holds only a vendor and a zemly block");
  }
  const json* block = member(top, "zemly");
  if (!block || !block->is_object()) return invalid("no zemly block");
  const std::string* server = text_member(*block, "server");
  if (!server) return invalid("the Zemly account needs a server address");
  auto address = account_address(*server);
  if (!address) return invalid("the Zemly account server must be https://<host> with no path");
  zemly::Config config{std::move(*address), std::nullopt};
  // contains, unlike member, sees a null site, which is then refused. It also guards the [] below,
  // which on a const object needs the key to exist.
  if (block->contains("site")) {
    const json& site = (*block)["site"];
    // A site of another type leaves config.site empty and so meets the same refusal as a bad
    // address.
    if (site.is_string()) config.site = account_address(site.get<std::string>());
    if (!config.site) return invalid("the Zemly account website must be https://<host> with no path");
  }
  return AiFile{config, std::nullopt, std::nullopt};
}

// The sign-in block of an Azure or Google file, checked against the vendor's own provider.
std::variant<SignInChoice, ConfigError> parse_sign_in(const json& top, std::string_view vendor_name,
                                                      SignInProvider own) {
  // Without a sign-in object this default is the answer, so an Azure or Google file ends up with a
  // choice even when it names none.
  SignInChoice choice{own, std::nullopt};
  const json* block = member(top, "signIn");
  if (!block || !block->is_object()) return choice;
  if (const json* provider = member(*block, "provider")) {
    const std::string* word = provider->is_string() ? provider->get_ptr<const std::string*>() : nullptr;
    if (!word || (*word != "google" && *word != "microsoft")) return invalid("unknown sign-in provider");
    const auto named = *word == "google" ? SignInProvider::Google : SignInProvider::Microsoft;
    if (named != own) {
      return invalid("signing in with " + *word + " for " + std::string(vendor_name) + " AI is not supported yet");
    }
  }
  // The domain is read even when no provider is named, and it may be absent here for Google too;
  // parse_sign_in_choice is stricter.
  choice.domain = sign_in_domain(*block);
  return choice;
}

bool container_ok(std::string_view text) {
  // The minimum of 3 also makes front() and back() below valid, as they need a non-empty text.
  if (!all_of(text, 3, 63, [](char c) { return is_lower_or_digit(c) || c == '-'; })) return false;
  if (!is_lower_or_digit(text.front()) || !is_lower_or_digit(text.back())) return false;
  return text.find("--") == std::string_view::npos;
}

std::variant<std::optional<storage_config::MeetingStorage>, ConfigError> parse_storage(const json& top) {
  const json* block = member(top, "meetingStorage");
  if (!block) return std::nullopt;
  if (!block->is_object()) return invalid("meetingStorage: must be an object");
  const std::string* vendor = text_member(*block, "vendor");
  if (!vendor || *vendor != "azure") return invalid("meetingStorage: the vendor must be azure");
  const std::string* account = text_member(*block, "account");
  if (!account || !all_of(*account, 3, 24, is_lower_or_digit)) {
    return invalid("meetingStorage: the account must be 3 to 24 lowercase letters and digits");
  }
  const std::string* container = text_member(*block, "container");
  if (!container || !container_ok(*container)) {
    return invalid(
        "meetingStorage: the container must be 3 to 63 lowercase letters, digits and single hyphens, starting and "
        "ending with a letter or digit");
  }
  storage_config::MeetingStorage storage{*account, *container, false};
  // A missing `audio` keeps false, while a null one is refused, because contains sees the key.
  if (block->contains("audio")) {
    const json& audio = (*block)["audio"];
    if (!audio.is_boolean()) return invalid("meetingStorage: audio must be true or false");
    storage.audio = audio.get<bool>();
  }
  return storage;
}

// Sign-in and meeting storage of a company-cloud file.
Parsed finish_company(provider::Vendor vendor, const json& top, std::string_view vendor_name, SignInProvider own) {
  // With faults in both blocks the user sees the sign-in one. The vendor's own block has already
  // passed by now.
  auto sign_in = parse_sign_in(top, vendor_name, own);
  if (auto* error = std::get_if<ConfigError>(&sign_in)) return *error;
  auto storage = parse_storage(top);
  if (auto* error = std::get_if<ConfigError>(&storage)) return *error;
  return AiFile{std::move(vendor), std::get<SignInChoice>(sign_in),
                std::get<std::optional<storage_config::MeetingStorage>>(std::move(storage))};
}

}  // namespace

std::string ConfigError::reason() const {
  if (kind == Kind::NoProject) return "Add the Google Cloud project (ai.json)";
  return "ai.json: " + text + ". Fix it, then restart Zemly";
}

Text read_text(const std::optional<std::filesystem::path>& folder, std::optional<std::string_view> built_in) {
  const auto fallback = [&]() -> Text {
    // A blank built-in text counts as none; any other is returned untrimmed and is not checked
    // before parse.
    if (built_in && !common::text::trim(*built_in).empty()) return std::string(*built_in);
    return ConfigError::no_project();
  };
  if (!folder) return fallback();
  const auto path = *folder / "ai.json";
  std::error_code error;
  // exists gives false for a missing file and also when the check itself fails. Only the first may
  // use the fallback, or a file that cannot be reached would silently be replaced by the built-in
  // setup.
  if (!std::filesystem::exists(path, error) && !error) return fallback();
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  // Inserting a stream buffer that yields no characters sets the fail bit, so an empty file is
  // reported as unreadable and does not take the fallback.
  if (!in || !(content << in.rdbuf()) || in.bad()) return invalid("the file cannot be read");
  std::string text = std::move(content).str();
  // Text that is not UTF-8 is as unreadable as a file that cannot be opened.
  if (!common::text::is_utf8(text)) return invalid("the file cannot be read");
  return text;
}

Parsed parse(std::string_view text) {
  const auto top = read_json(text);
  if (!top) return invalid("not valid JSON");
  const std::string* vendor = text_member(*top, "vendor");
  if (!vendor) return invalid("no vendor");
  if (*vendor == "azure") {
    auto config = parse_azure(*top);
    if (auto* error = std::get_if<ConfigError>(&config)) return *error;
    return finish_company(std::get<azure::Config>(std::move(config)), *top, "Azure", SignInProvider::Microsoft);
  }
  if (*vendor == "google") {
    auto config = parse_google(*top);
    if (auto* error = std::get_if<ConfigError>(&config)) return *error;
    return finish_company(std::get<google::Config>(std::move(config)), *top, "Google", SignInProvider::Google);
  }
  if (*vendor == "zemly") return parse_zemly(*top);
  return invalid("unknown vendor");
}

std::variant<std::optional<SignInChoice>, ConfigError> parse_sign_in_choice(std::string_view text) {
  const auto top = read_json(text);
  if (!top) return invalid("not valid JSON");
  const json* block = member(*top, "signIn");
  const json* provider = block ? member(*block, "provider") : nullptr;
  // No provider is an empty choice, not an error, even when a domain is given. Past this line
  // `block` is not null.
  if (!provider) return std::optional<SignInChoice>();
  const std::string* word = provider->is_string() ? provider->get_ptr<const std::string*>() : nullptr;
  const auto domain = sign_in_domain(*block);
  if (word && *word == "google") {
    if (!domain) return invalid("no sign-in domain");
    return std::optional<SignInChoice>(SignInChoice{SignInProvider::Google, domain});
  }
  if (word && *word == "microsoft") return std::optional<SignInChoice>(SignInChoice{SignInProvider::Microsoft, domain});
  return invalid("unknown sign-in provider");
}

bool is_account_key(std::string_view key) {
  const std::string_view prefix = kAccountKeyPrefix;
  // The `<=` refuses the bare prefix: "zemly_ak_" has 9 characters and at least 10 are needed.
  if (key.size() <= prefix.size() || !key.starts_with(prefix)) return false;
  for (const char c : key) {
    const auto byte = static_cast<unsigned char>(c);
    // The bounds shut out the space (32) and DEL (127). Each byte of a non-ASCII character is 128
    // or more once unsigned, so it fails as well.
    if (byte < 33 || byte > 126) return false;
  }
  return true;
}

// Neither the vendor nor the server is looked at, so a file holding only a `zemly` block with a
// key is enough. The key is not trimmed.
std::variant<std::string, KeyRefusal> import_key(std::string_view text) {
  const auto top = read_json(text);
  if (!top) return KeyRefusal{"not valid JSON"};
  const json* block = member(*top, "zemly");
  const std::string* key = block ? text_member(*block, "key") : nullptr;
  if (!key) return KeyRefusal{"the Zemly account needs a key"};
  if (!is_account_key(*key)) return KeyRefusal{"the Zemly account key is not an account key"};
  return *key;
}

bool host_name_ok(std::string_view text) {
  if (text.size() > 253 || text.find('.') == std::string_view::npos) return false;
  std::size_t start = 0;
  // Takes one label per round: "a-b.c1.io" gives "a-b", "c1" and "io", and the last, with no dot
  // after it, ends the loop. A trailing dot leaves an empty last label, which fails the minimum of
  // 1; that minimum also makes front() and back() valid.
  while (true) {
    const auto end = text.find('.', start);
    const auto label = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!all_of(label, 1, 63, [](char c) { return is_lower_or_digit(c) || c == '-'; })) return false;
    if (label.front() == '-' || label.back() == '-') return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

bool address_ok(std::string_view text) {
  constexpr std::string_view scheme = "https://";
  // Ports and paths need no check of their own: ":" and "/" are outside the characters a label may
  // have.
  return text.starts_with(scheme) && host_name_ok(text.substr(scheme.size()));
}

}  // namespace ai::config
