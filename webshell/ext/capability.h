#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Which shell operations the pages of each window may call, and on which folders and addresses.
// Checked by the extensions with the label of the calling window, which the shell takes from the
// request's own web view: nothing a page sends can change it.
namespace webshell::ext::capability {

// How far a folder grant reaches.
enum class Reach { Itself, Below, ItselfAndBelow };

struct FolderScope {
  std::filesystem::path folder;  // absolute
  Reach reach = Reach::ItselfAndBelow;
};

// An allowed address: a scheme on any host (host empty) or on one host, any port and path; or, when
// `exact` is set, that one address only.
struct UrlScope {
  std::string scheme;
  std::string host;
  std::string exact;
};

struct Permission {
  std::string extension;              // "fs", "http", "opener", "store", "clipboard", "path", "app", "event"
  std::vector<std::string> commands;  // the commands of that extension it grants
  std::vector<FolderScope> folders;
  std::vector<UrlScope> urls;
};

struct Capability {
  std::string identifier;
  std::string description;
  std::vector<std::string> windows;
  std::vector<Permission> permissions;
};

// What one window may do with one command: the union of the scopes of every permission granting it.
struct Grant {
  std::vector<FolderScope> folders;
  std::vector<UrlScope> urls;

  // The path must already be absolute and canonical (symlinks and ".." resolved).
  bool allows_path(const std::filesystem::path& canonical) const;
  // Parses the address; an address that does not parse is never allowed.
  bool allows_url(std::string_view address) const;
};

class Capabilities {
 public:
  Capabilities() = default;
  explicit Capabilities(std::vector<Capability> capabilities);

  // Nothing when no capability lets this window call the command.
  std::optional<Grant> grant(std::string_view window, std::string_view extension, std::string_view command) const;

 private:
  std::vector<Capability> capabilities_;
};

// The refusal answered when a window may not call a command: "<extension>|<command> is not allowed in
// the window "<window>"".
std::string not_allowed(std::string_view window, std::string_view extension, std::string_view command);

}  // namespace webshell::ext::capability
