#include "webshell/ext/path.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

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

// The value of the quoted text at the start of `text`, its backslash escapes undone (the file is
// written as shell assignments); nothing when the quote is not closed.
std::optional<std::string> quoted(std::string_view text) {
  if (!text.starts_with('"')) return std::nullopt;
  std::string value;
  for (std::size_t n = 1; n < text.size(); ++n) {
    if (text[n] == '"') return value;
    if (text[n] == '\\' && n + 1 < text.size()) ++n;
    value += text[n];
  }
  return std::nullopt;
}

// The desktop's user folders file: its config home's user-dirs.dirs.
std::string user_dirs_text(const std::filesystem::path& config_home) {
  std::ifstream file(config_home / "user-dirs.dirs");
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

}  // namespace

std::optional<std::filesystem::path> user_dir(std::string_view text, std::string_view name,
                                              const std::filesystem::path& home) {
  std::optional<std::filesystem::path> found;
  std::istringstream lines{std::string(text)};
  for (std::string line; std::getline(lines, line);) {
    std::string_view rest(line);
    const auto skip_blanks = [&rest] {
      while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    };
    skip_blanks();
    if (!rest.starts_with(name)) continue;
    rest.remove_prefix(name.size());
    skip_blanks();
    if (!rest.starts_with('=')) continue;
    rest.remove_prefix(1);
    skip_blanks();
    auto value = quoted(rest);
    if (!value) continue;
    std::filesystem::path path;
    if (std::string_view(*value).starts_with("$HOME") && (value->size() == 5 || (*value)[5] == '/')) {
      path = home / std::filesystem::path(value->substr(5)).relative_path();
    } else if (value->starts_with('/')) {
      path = *value;
    } else {
      continue;  // neither under $HOME nor absolute: the desktop ignores it too
    }
    path = path.lexically_normal();
    if (!path.has_filename()) path = path.parent_path();  // a trailing "/"
    // The last assignment wins, as when the file is read by a shell.
    found = path;
  }
  // A folder set to the home folder itself is how the desktop says the user has none of that kind.
  if (found && found->lexically_relative(home) == ".") return std::nullopt;
  return found;
}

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
  const auto config_home = base(env, "XDG_CONFIG_HOME", *home / ".config");
  // The variable names this process's folder outright; otherwise the folder is the one the
  // desktop shows as Documents (localised: "Dokumente", "Dokumenter" …), and only without
  // one ~/Documents.
  auto documents = absolute_variable(env, "XDG_DOCUMENTS_DIR");
  if (!documents) documents = user_dir(user_dirs_text(config_home), "XDG_DOCUMENTS_DIR", *home);
  result.documents = documents.value_or(*home / "Documents");
  result.app_data = base(env, "XDG_DATA_HOME", *home / ".local/share") / id;
  result.app_config = config_home / id;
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
