#pragma once

#include "webshell/ext/extension.h"

// The clipboard extension: write_text {text} puts text on the clipboard.
namespace webshell::ext::clipboard {

// Runs GTK work on the main thread.
using OnMain = std::function<void(std::function<void()>)>;

class Clipboard final : public Extension {
 public:
  explicit Clipboard(OnMain on_main) : on_main_(std::move(on_main)) {}
  bool knows(std::string_view command) const override { return command == "write_text"; }
  void handle(Request request, capability::Grant grant, Reply reply) override;

 private:
  OnMain on_main_;
};

}  // namespace webshell::ext::clipboard
