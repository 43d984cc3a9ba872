/*
 * Decides which window may call which command, and on what. Capabilities::grant first collects the
 * scopes of the matching permissions into one Grant; the extension then asks that Grant about a
 * concrete path or address. There, one matching scope is enough, and an empty scope list allows
 * nothing.
 */
#include "webshell/ext/capability.h"

#include "webshell/ext/path.h"
#include "webshell/ext/url.h"

#include <algorithm>

namespace webshell::ext::capability {
namespace {

bool contains(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Whether `path` is `folder` itself or lies below it, comparing whole components.
bool reaches(const FolderScope& scope, const std::filesystem::path& path) {
  // The granted folder is made canonical as well, because the path it is compared with already is;
  // a folder without a canonical form grants nothing.
  const auto folder = path::canonical(scope.folder);
  if (!folder) return false;
  const auto relative = path.lexically_relative(*folder);
  // Against /data/a, the path /data/a/x gives "x" and passes, while /data/ab gives "../ab" and is
  // rejected, although it shares the leading text.
  if (relative.empty() || *relative.begin() == "..") return false;
  const bool itself = relative == ".";
  switch (scope.reach) {
    case Reach::Itself: return itself;
    case Reach::Below: return !itself;
    case Reach::ItselfAndBelow: return true;
  }
  return false;
}

bool matches(const UrlScope& scope, const url::Url& address) {
  // An exact address decides alone: the scope's scheme and host are then not looked at.
  if (!scope.exact.empty()) return address.text == scope.exact;
  return address.scheme == scope.scheme && (scope.host.empty() || address.host == scope.host);
}

}  // namespace

bool Grant::allows_path(const std::filesystem::path& canonical) const {
  if (!canonical.is_absolute()) return false;
  return std::any_of(folders.begin(), folders.end(), [&](const FolderScope& s) { return reaches(s, canonical); });
}

bool Grant::allows_url(std::string_view address) const {
  const auto parsed = url::parse(address);
  if (!parsed) return false;
  return std::any_of(urls.begin(), urls.end(), [&](const UrlScope& s) { return matches(s, *parsed); });
}

Capabilities::Capabilities(std::vector<Capability> capabilities) : capabilities_(std::move(capabilities)) {}

std::optional<Grant> Capabilities::grant(std::string_view window, std::string_view extension,
                                         std::string_view command) const {
  std::optional<Grant> grant;
  for (const auto& capability : capabilities_) {
    if (!contains(capability.windows, window)) continue;
    for (const auto& permission : capability.permissions) {
      if (permission.extension != extension || !contains(permission.commands, command)) continue;
      // The first match creates the grant, so a permission without folders or addresses still
      // yields an empty grant, which differs from no grant: the command may be called, but reaches
      // no path or address.
      if (!grant) grant.emplace();
      // Scopes from several capabilities add up; a later permission never narrows an earlier one.
      grant->folders.insert(grant->folders.end(), permission.folders.begin(), permission.folders.end());
      grant->urls.insert(grant->urls.end(), permission.urls.begin(), permission.urls.end());
    }
  }
  return grant;
}

std::string not_allowed(std::string_view window, std::string_view extension, std::string_view command) {
  return std::string(extension) + "|" + std::string(command) + " is not allowed in the window \"" +
         std::string(window) + "\"";
}

}  // namespace webshell::ext::capability
