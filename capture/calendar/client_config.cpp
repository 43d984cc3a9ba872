/*
 * Turns the text of a JSON file into an OAuth client in two steps: read_override_file fetches the
 * text, and client_from picks out the Google id and secret. Both client_from and direct callers
 * end in client, which alone decides whether the values are enough. Failures come out as an empty
 * optional, without a reason.
 */
#include "capture/calendar/client_config.h"

#include "common/text.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

namespace calendar::client_config {
std::optional<std::string> read_override_file(const std::optional<std::filesystem::path>& app_data) {
  if (!app_data) return std::nullopt;
  std::ifstream in(*app_data / "oauth-clients.json", std::ios::binary);
  std::ostringstream content;
  // Streaming an empty buffer sets the fail bit, so an empty file also gives nothing.
  if (!in || !(content << in.rdbuf()) || in.bad()) return std::nullopt;
  std::string text = std::move(content).str();
  if (!common::text::is_utf8(text)) return std::nullopt;
  return text;
}

std::optional<oauth::token::OAuthClient> client_from(const std::optional<std::string>& text, bool secret_required) {
  if (!text) return std::nullopt;
  // Parsing without exceptions: malformed text gives a discarded value, which is not an object, so
  // the id stays unset and client refuses it.
  const auto file = nlohmann::json::parse(*text, nullptr, false);
  std::optional<std::string> id;
  std::optional<std::string> secret;
  if (file.is_object()) {
    const auto google = file.find("google");
    if (google != file.end() && google->is_object()) {
      if (const auto it = google->find("clientId"); it != google->end() && it->is_string()) id = it->get<std::string>();
      if (const auto it = google->find("clientSecret"); it != google->end() && it->is_string()) {
        secret = it->get<std::string>();
      }
    }
  }
  return client(id, secret, secret_required);
}

std::optional<oauth::token::OAuthClient> client(const std::optional<std::string>& id,
                                                const std::optional<std::string>& secret, bool secret_required) {
  if (!id || id->empty()) return std::nullopt;
  if (secret && !secret->empty()) return oauth::token::OAuthClient{*id, *secret};
  // With id "a" and secret "", this gives nothing when a secret is required, and otherwise a
  // client without one.
  if (secret_required) return std::nullopt;
  return oauth::token::OAuthClient{*id, std::nullopt};
}

}  // namespace calendar::client_config
