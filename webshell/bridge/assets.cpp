/*
 * Looks up embedded files by request path and picks a content type from a path's ending. Both are
 * pure functions over read-only tables; an unknown path yields nothing, while an unknown ending
 * yields a generic binary type.
 */
#include <algorithm>
#include <array>
#include <utility>

#include "webshell/assets.h"

namespace webshell {

std::optional<Asset> find_asset(AssetTable table, std::string_view path) {
  if (path.empty() || path == "/") {
    path = "/index.html";
  }
  // The binary search needs the table sorted by path in byte order. It stops at the first entry
  // not below the key, so equality must still be checked: with /a.js and /c.js, asking for /b.js
  // lands on /c.js.
  auto found = std::lower_bound(table.begin(), table.end(), path,
                                [](const Asset& asset, std::string_view key) { return asset.path < key; });
  if (found == table.end() || found->path != path) {
    return std::nullopt;
  }
  return *found;
}

std::string_view mime_type_for(std::string_view path) {
  // The array size must match the rows: a spare slot would hold an empty extension, which every
  // path ends with.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".wasm", "application/wasm"},
      {".txt", "text/plain; charset=utf-8"},
  }};
  for (const auto& [extension, type] : kTypes) {
    // The comparison is case-sensitive, and the leading dot keeps .js from matching a .mjs path.
    if (path.ends_with(extension)) {
      return type;
    }
  }
  return "application/octet-stream";
}

}  // namespace webshell
