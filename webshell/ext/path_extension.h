#pragma once

#include "webshell/ext/extension.h"

#include <memory>

// The "path" extension: dir {kind} answers the folder of a kind (see path::folder_of_kind).
namespace webshell::ext::path_extension {

class Paths final : public Extension {
 public:
  explicit Paths(std::shared_ptr<const Host> host) : host_(std::move(host)) {}
  bool knows(std::string_view command) const override { return command == "dir"; }
  void handle(Request request, capability::Grant grant, Reply reply) override;

 private:
  std::shared_ptr<const Host> host_;
};

}  // namespace webshell::ext::path_extension
