#pragma once

#include "webshell/ext/extension.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

// The file-system extension: folders and files inside the folders the calling window may use. Every
// path is walked from the granted folder without following symlinks (see confine.h); files that
// share their data with another name (hard links) are neither read nor written. There is no
// command that deletes. Files opened with `open` are closed when the page that opened them goes; a
// window has at most kMaxOpenFiles of them open at once, so that a page cannot take every file
// descriptor of the process from the application's own work.
//
// Commands (JSON arguments; `write_file` and `write` take a raw body with their arguments in the
// "args" header):
//   create_dir {path, recursive}        read_dir {path} → [{name, isDirectory, isFile, isSymlink, modifiedAt, size}]
//   exists {path} → bool                read_file {path} → bytes    read_text_file {path} → UTF-8 bytes
//   write_text_file {path, contents, append, create}   write_file {path, append, create} + body
//   open {path, append, create, truncate} → handle id   write {rid} + body → bytes written   close {rid}
//   rename {from, to}
namespace webshell::ext::fs {

inline constexpr std::size_t kMaxOpenFiles = 64;

class Files final : public Extension, public std::enable_shared_from_this<Files> {
 public:
  explicit Files(std::shared_ptr<const Host> host) : host_(std::move(host)) {}
  bool knows(std::string_view command) const override;
  void handle(Request request, capability::Grant grant, Reply reply) override;
  // Closes the files the window's page left open: it was replaced or its window closed.
  void page_gone(const std::string& window);

 private:
  class Handle;
  Response run(const Request& request, const capability::Grant& grant);
  Response open(const Request& request, const nlohmann::json& args, const capability::Grant& grant);
  Response write(const Request& request, const nlohmann::json& args);
  Response close(const Request& request, const nlohmann::json& args);
  std::shared_ptr<Handle> find(const Request& request, const nlohmann::json& args);

  std::shared_ptr<const Host> host_;
  std::mutex mutex_;
  std::map<std::uint32_t, std::shared_ptr<Handle>> handles_;
  std::uint32_t next_handle_ = 1;
};

}  // namespace webshell::ext::fs
