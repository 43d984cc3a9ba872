/*
 * Derives the sign-in setup from the texts of the two setup files, and judges later provider
 * answers against it. Both entry points lead to from_parsed, which sorts out errors, and then to
 * derive, which picks the hosted account or a company sign-in and fills the destination beside it.
 * The resulting LoginSetup carries the expected domain or tenant, which accept compares with the
 * ID token's claims. Problems in the files come back as an Invalid outcome whose reason starts
 * with the file's name.
 */
#include "capture/login/setup.h"

#include "capture/ai_setup/config.h"
#include "capture/calendar/client_config.h"
#include "capture/google/sign_in.h"
#include "capture/microsoft/sign_in.h"

#include "common/text.h"

#include <array>

namespace login::setup {
namespace {

using nlohmann::ordered_json;

ordered_json or_null(const std::optional<std::string>& value) {
  return value ? ordered_json(*value) : ordered_json(nullptr);
}

// Absent and whitespace-only text count alike, so a Microsoft email claim of spaces gives way to
// preferred_username in `accept`.
bool blank(const std::optional<std::string>& value) { return !value || common::text::trim(*value).empty(); }

// Only A to Z are folded, so the result does not depend on the locale and other bytes must match
// exactly: "Example.COM" equals "example.com".
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

SetupOutcome none() { return {SetupOutcome::State::None, {}, {}, {}}; }
SetupOutcome invalid(std::string reason) { return {SetupOutcome::State::Invalid, std::move(reason), {}, {}}; }

// Whether a Microsoft Entra error code stands in the text, not as the start of a longer code.
bool has_entra_code(std::string_view text, std::string_view code) {
  // Looking for "AADSTS50076" in "AADSTS500761", the match at 0 ends at 11, where the digit 1
  // follows, so it does not count; the search goes on from 1 and can still find the exact code
  // later in the text.
  for (auto at = text.find(code); at != std::string_view::npos; at = text.find(code, at + 1)) {
    const auto after = at + code.size();
    if (after == text.size() || text[after] < '0' || text[after] > '9') return true;
  }
  return false;
}

// Steps 3 on of the derivation, once the text parsed.
SetupOutcome derive(const ai::config::AiFile& file, const std::optional<std::string>& clients_text) {
  // The hosted account is settled first: it needs neither a sign-in choice nor the clients text,
  // so a missing sign_in is an error only for the other vendors.
  if (const auto* zemly = std::get_if<ai::zemly::Config>(&file.vendor)) {
    Destination destination{"zemly", zemly->host(), {}, {}, "none", {}, {}, {}};
    return {SetupOutcome::State::Account, {}, destination, {}};
  }
  if (!file.sign_in) return invalid("ai.json: no sign-in");
  const auto& choice = *file.sign_in;
  // A domain that is present must be well formed for either provider; that there is one at all is
  // required only on the Google path below.
  if (choice.domain && !domain_ok(*choice.domain)) return invalid("ai.json: the sign-in domain is not a domain name");

  Destination destination;
  if (const auto* azure = std::get_if<ai::azure::Config>(&file.vendor)) {
    destination.vendor = "azure";
    destination.host = azure->host;
    destination.region = azure->region;
  } else {
    destination.vendor = "google";
    destination.region = "eu";
    destination.project = std::get<ai::google::Config>(file.vendor).project;
  }

  // Vendor and sign-in provider are independent here: an Azure destination can go with a Google
  // sign-in, and the reverse.
  if (choice.provider == ai::config::SignInProvider::Microsoft) {
    auto ids = microsoft_ids(clients_text);
    if (!ids) return invalid(ids.error().reason);
    auto& microsoft_ids = *ids;
    auto config = microsoft::sign_in_config(microsoft_ids.tenant);
    if (!config) return invalid("oauth-clients.json: " + config.error().text);
    destination.provider = "microsoft";
    // For Microsoft the domain only goes into the destination; the tenant id is what a token is
    // checked against.
    destination.domain = choice.domain;
    destination.tenant_id = microsoft_ids.tenant;
    if (file.storage) destination.storage = StorageDestination{file.storage->account, file.storage->container};
    LoginSetup setup{LoginProvider::Microsoft, microsoft_ids.tenant, std::move(microsoft_ids.client),
                     std::move(config).value()};
    return {SetupOutcome::State::Ready, {}, std::move(destination), std::move(setup)};
  }

  if (!choice.domain) return invalid("ai.json: no sign-in domain. Import the setup files from your IT person again");
  auto client = calendar::client_config::client_from(clients_text, true);
  if (!client) return invalid("oauth-clients.json: no Google sign-in in it");
  destination.provider = "google";
  destination.domain = choice.domain;
  LoginSetup setup{LoginProvider::Google, *choice.domain, std::move(*client), google::sign_in_direct(*choice.domain)};
  return {SetupOutcome::State::Ready, {}, std::move(destination), std::move(setup)};
}

SetupOutcome from_parsed(const ai::config::Parsed& parsed, const std::optional<std::string>& clients_text) {
  if (const auto* error = std::get_if<ai::config::ConfigError>(&parsed)) {
    // This one kind of error means no setup rather than a broken file, so it carries no reason.
    if (error->kind == ai::config::ConfigError::Kind::NoProject) return none();
    return invalid("ai.json: " + error->text);
  }
  return derive(std::get<ai::config::AiFile>(parsed), clients_text);
}

}  // namespace

common::Result<Identity, Refusal> LoginSetup::accept(const oauth::id_token::IdClaims& claims) const {
  std::string email;
  if (provider == LoginProvider::Microsoft) {
    // The directory is checked before any address is read: a token from another tenant, or without
    // a tid, is refused whatever email it carries.
    if (!claims.tid || !equal_ignoring_ascii_case(*claims.tid, expected_identity)) {
      return common::err(Refusal{"Use your work account from the directory in your setup files"});
    }
    if (!blank(claims.email)) {
      email = *claims.email;
    } else if (!blank(claims.preferred_username)) {
      email = *claims.preferred_username;
    } else {
      return common::err(Refusal{"the ID token carries no email"});
    }
  } else {
    // Personal Google accounts carry no hd claim, so they are refused here along with accounts of
    // other domains.
    if (!claims.email_verified || !claims.hd || !equal_ignoring_ascii_case(*claims.hd, expected_identity)) {
      return common::err(Refusal{"Use your " + expected_identity + " account"});
    }
    if (!claims.email) return common::err(Refusal{"the ID token carries no email"});
    email = *claims.email;
  }
  const std::string name = blank(claims.name) ? email : *claims.name;
  return Identity{email, name};
}

ordered_json Destination::to_json() const {
  ordered_json out;
  out["vendor"] = vendor;
  out["host"] = or_null(host);
  out["region"] = or_null(region);
  out["project"] = or_null(project);
  out["provider"] = provider;
  out["domain"] = or_null(domain);
  out["tenantId"] = or_null(tenant_id);
  if (storage) {
    out["storage"] = ordered_json{{"account", storage->account}, {"container", storage->container}};
  } else {
    out["storage"] = nullptr;
  }
  return out;
}

ordered_json SetupOutcome::to_json() const {
  // Indexed by the enum's value, so the order must follow State: None is 0 and Account is 3.
  static constexpr std::array<const char*, 4> kStates = {"none", "invalid", "ready", "account"};
  ordered_json out;
  out["state"] = kStates[static_cast<std::size_t>(state)];
  out["reason"] = state == State::Invalid ? ordered_json(reason) : ordered_json(nullptr);
  out["destination"] = destination ? destination->to_json() : ordered_json(nullptr);
  return out;
}

SetupOutcome setup_from_folder(const std::optional<std::filesystem::path>& app_data,
                               const std::optional<std::string>& clients_text) {
  auto text = ai::config::read_text(app_data, ai::config::kBuiltInDefault);
  // A read error takes the same way as a parse error, so both get the same prefix and the same
  // NoProject rule.
  if (const auto* error = std::get_if<ai::config::ConfigError>(&text)) return from_parsed(*error, clients_text);
  return from_parsed(ai::config::parse(std::get<std::string>(text)), clients_text);
}

SetupOutcome setup_from_text(std::string_view ai_text, const std::optional<std::string>& clients_text) {
  if (common::text::trim(ai_text).empty()) return none();
  return from_parsed(ai::config::parse(ai_text), clients_text);
}

common::Result<MicrosoftIds, Refusal> microsoft_ids(const std::optional<std::string>& clients_text) {
  // No text gives an empty object and malformed text a discarded value that is not an object;
  // neither yields a block, so both are reported below as having no Microsoft sign-in.
  const auto file = clients_text ? nlohmann::json::parse(*clients_text, nullptr, false) : nlohmann::json::object();
  const nlohmann::json* block = nullptr;
  if (file.is_object()) {
    if (const auto it = file.find("microsoft"); it != file.end() && it->is_object()) block = &*it;
  }
  // The pointers lead into `file`, which lives to the end of the function; the ids are copied out
  // on return.
  const auto text_of = [&](const char* key) -> const std::string* {
    if (!block) return nullptr;
    const auto it = block->find(key);
    return it != block->end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
  };
  const std::string* tenant = text_of("tenantId");
  const std::string* client_id = text_of("clientId");
  if (!tenant || !client_id) return common::err(Refusal{"oauth-clients.json: no Microsoft sign-in in it"});
  if (!microsoft::is_guid(*tenant) || !microsoft::is_guid(*client_id)) {
    return common::err(Refusal{"oauth-clients.json: the Microsoft ids are not GUIDs"});
  }
  return MicrosoftIds{*tenant, oauth::token::OAuthClient{*client_id, std::nullopt}};
}

bool domain_ok(std::string_view text) { return ai::config::host_name_ok(text); }

std::string dead_reason(LoginProvider provider, std::string_view description) {
  constexpr std::string_view kAgain = "Your organisation asks you to sign in again";
  if (provider == LoginProvider::Microsoft) {
    static constexpr std::array<std::string_view, 7> kCodes = {"AADSTS50173", "AADSTS70043", "AADSTS70044",
                                                               "AADSTS50076", "AADSTS50078", "AADSTS50079",
                                                               "AADSTS53003"};
    for (const auto code : kCodes) {
      if (has_entra_code(description, code)) return std::string(kAgain);
    }
    // Other descriptions are cut to their first sentence; an empty one leaves the bare error code
    // without a trailing colon.
    const auto sentence = microsoft::first_sentence(description);
    return sentence.empty() ? "invalid_grant" : "invalid_grant: " + sentence;
  }
  if (description.find("invalid_rapt") != std::string_view::npos) return std::string(kAgain);
  return "invalid_grant: " + std::string(description);
}

}  // namespace login::setup
