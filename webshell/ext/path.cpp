#include "webshell/ext/path.h"

#include <cstdlib>

namespace webshell::ext::path {
namespace {

std::optional<std::filesystem::path> absolute_variable(const Environment& env, std::string_view name) {
  auto value = env(name);
  if (!value || value->empty()) return std::nullopt;
  std::filesystem::path path(*value);
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

std::filesystem::path base(const Environment& env, std::string_view name, const std::filesystem::path& fallback) {
  return absolute_variable(env, name).value_or(fallback);
}

common::Result<std::filesystem::path> home_folder(const Environment& env) {
  auto home = absolute_variable(env, "HOME");
  if (!home) return common::err("path: HOME is not set to an absolute folder");
  return *home;
}

}  // namespace

Environment process_environment() {
  return [](std::string_view name) -> std::optional<std::string> {
    const char* value = std::getenv(std::string(name).c_str());
    if (!value) return std::nullopt;
    return std::string(value);
  };
}

common::Result<Folders> folders(std::string_view identifier, const Environment& env) {
  auto home = home_folder(env);
  if (!home) return common::err(home.error());
  const std::string id(identifier);
  Folders result;
  result.home = *home;
  result.documents = base(env, "XDG_DOCUMENTS_DIR", *home / "Documents");
  result.app_data = base(env, "XDG_DATA_HOME", *home / ".local/share") / id;
  result.app_config = base(env, "XDG_CONFIG_HOME", *home / ".config") / id;
  result.app_cache = base(env, "XDG_CACHE_HOME", *home / ".cache") / id;
  result.app_log = base(env, "XDG_STATE_HOME", *home / ".local/state") / id / "logs";
  return result;
}

common::Result<std::filesystem::path> canonical(const std::filesystem::path& path) {
  if (!path.is_absolute()) return common::err("path must be absolute: " + path.string());
  // The system would read the path only up to a NUL, which is not what was checked.
  if (path.native().find('\0') != std::string::npos) {
    return common::err("path holds a NUL character");
  }
  std::error_code error;
  auto resolved = std::filesystem::weakly_canonical(path, error);
  if (error) return common::err(path.string() + ": " + error.message());
  return resolved;
}

std::optional<std::filesystem::path> folder_of_kind(const Folders& folders, std::string_view kind) {
  if (kind == "home") return folders.home;
  if (kind == "document") return folders.documents;
  if (kind == "appData" || kind == "appLocalData") return folders.app_data;
  if (kind == "appConfig") return folders.app_config;
  if (kind == "appCache") return folders.app_cache;
  if (kind == "appLog") return folders.app_log;
  return std::nullopt;
}

}  // namespace webshell::ext::path
