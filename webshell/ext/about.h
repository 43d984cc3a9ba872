#pragma once

#include "webshell/ext/extension.h"

#include "webshell/app.h"

// What a page may ask about the application: the "app" extension (name, version, identifier: each a
// command without arguments answering a text).
namespace webshell::ext::about {

class AppInformation final : public Extension {
 public:
  explicit AppInformation(App app) : app_(app) {}
  bool knows(std::string_view command) const override;
  void handle(Request request, capability::Grant grant, Reply reply) override;

 private:
  App app_;
};

}  // namespace webshell::ext::about
