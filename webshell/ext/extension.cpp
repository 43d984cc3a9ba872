/*
 * Stands between a page's request and the extension that serves it. The handler built here takes
 * the current settings from the host, looks up the grant for the window and command, and calls the
 * extension only when there is one. An extension then reads its arguments from the request with
 * the helpers at the end, which return errors as values. The host's settings are the shared state,
 * replaced and read under its mutex.
 */
#include "webshell/ext/extension.h"

#include "common/json_strict.h"

#include <cctype>

namespace webshell::ext {
namespace {

// Gives 0 to 15, or -1 for a character that is not a hex digit: 'C' is lowered to 'c' and gives 2
// + 10 = 12.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  const auto lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower >= 'a' && lower <= 'f') return lower - 'a' + 10;
  return -1;
}

// Turns "%2B" into 2 * 16 + 11 = 43, which is '+'. A literal '+' is copied as it is and does not
// become a space.
common::Result<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Both digits must lie inside the text, so a cut-off "%4" at the end is refused instead of
    // read past.
    const int high = i + 2 < text.size() ? hex_value(text[i + 1]) : -1;
    const int low = i + 2 < text.size() ? hex_value(text[i + 2]) : -1;
    if (high < 0 || low < 0) return common::err("invalid percent-encoding in the arguments");
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

}  // namespace

void Host::configure(Settings settings) {
  auto shared = std::make_shared<const Settings>(std::move(settings));
  std::lock_guard lock(mutex_);
  settings_ = std::move(shared);
}

// The caller shares ownership of the snapshot, so it stays valid after the lock is released, even
// if configure() puts another in its place.
std::shared_ptr<const Settings> Host::settings() const {
  std::lock_guard lock(mutex_);
  return settings_;
}

CommandHandler guarded(std::string name, std::shared_ptr<const Host> host, std::shared_ptr<Extension> extension) {
  return [name = std::move(name), host = std::move(host), extension = std::move(extension)](Request request,
                                                                                           Reply reply) {
    // Checked before the settings, so an unknown command gets not found even during start-up.
    if (!extension->knows(request.command)) return reply(not_found(request));
    const auto settings = host->settings();
    if (!settings) return reply(failure(name + ": the application is still starting"));
    auto grant = settings->capabilities.grant(request.window, name, request.command);
    if (!grant) return reply(failure(capability::not_allowed(request.window, name, request.command)));
    extension->handle(std::move(request), std::move(*grant), std::move(reply));
  };
}

common::Result<nlohmann::json> arguments(const Request& request) {
  std::string json_text = request.body;
  if (request.raw) {
    const auto header = request.headers.find("args");
    if (header == request.headers.end()) return common::err("the arguments are missing");
    auto decoded = percent_decode(header->second);
    if (!decoded) return common::err(decoded.error());
    json_text = std::move(*decoded);
  }
  // Read with a depth limit before anything copies the value: copies and writes recurse, and a
  // page's deeply nested array would overflow the stack of the thread that handles it.
  auto parsed = common::json_strict::parse(json_text, {.allow_duplicate_keys = true});
  if (std::holds_alternative<common::json_strict::Error>(parsed)) {
    return common::err(std::get<common::json_strict::Error>(parsed) == common::json_strict::Error::too_deep
                                                 ? "the arguments are nested too deeply"
                                                 : "the arguments are not a JSON object");
  }
  auto& args = std::get<nlohmann::json>(parsed);
  // Valid JSON such as [1] gets this far; the lookups by name need an object.
  if (!args.is_object()) return common::err("the arguments are not a JSON object");
  // args refers into the parse result, so without the move this would be a deep copy.
  return std::move(args);
}

common::Result<std::string> text_argument(const nlohmann::json& args, std::string_view name) {
  const auto it = args.find(name);
  if (it == args.end() || !it->is_string()) {
    return common::err("the argument `" + std::string(name) + "` must be a string");
  }
  return it->get<std::string>();
}

// A value of another type counts as missing: the string "true" gives the fallback, not an error.
bool flag_argument(const nlohmann::json& args, std::string_view name, bool fallback) {
  const auto it = args.find(name);
  return it != args.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

}  // namespace webshell::ext
