#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace webshell {

// One file served from zemly://localhost: its absolute path ("/index.html") and its bytes.
struct Asset {
  std::string_view path;
  std::string_view data;
};

// The files a program embeds, sorted by path (the generator writes them sorted).
using AssetTable = std::span<const Asset>;

// The asset at a request path; "/" serves "/index.html". Nothing when absent.
std::optional<Asset> find_asset(AssetTable table, std::string_view path);

// The content type that a file name's extension implies ("text/html; charset=utf-8", ...);
// "application/octet-stream" for an unknown extension.
std::string_view mime_type_for(std::string_view path);

}  // namespace webshell
