#pragma once

#include "webshell/ext/extension.h"

#include <webshell/app.h>

// What a page may ask about the application: the "app" extension (name, version, identifier: each a
// command without arguments answering a text) and the "path" extension (dir {kind}: the folder of a
// kind, see path::folder_of_kind).
namespace webshell::ext::about {

class AppInformation final : public Extension {
 public:
  explicit AppInformation(App app) : app_(app) {}
  bool knows(std::string_view command) const override;
  void handle(Request request, capability::Grant grant, Reply reply) override;

 private:
  App app_;
};

class Paths final : public Extension {
 public:
  explicit Paths(std::shared_ptr<const Host> host) : host_(std::move(host)) {}
  bool knows(std::string_view command) const override { return command == "dir"; }
  void handle(Request request, capability::Grant grant, Reply reply) override;

 private:
  std::shared_ptr<const Host> host_;
};

}  // namespace webshell::ext::about
