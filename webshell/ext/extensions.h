#pragma once

#include "webshell/ext/extension.h"
#include "webshell/ext/store.h"

#include "webshell/app.h"

#include <memory>

// Registration of the shell extensions with the application.
namespace webshell::ext {

class Extensions {
 public:
  explicit Extensions(Blocking blocking);

  // Gives the extensions the window permissions and folders. Start-up calls it once, while it builds
  // the application context and before the loop runs; until then every command is refused.
  void configure(Settings settings) { host_->configure(std::move(settings)); }

  // The key-value stores, shared with native code (settings files such as "panel.json").
  std::shared_ptr<store::Stores> stores() const { return stores_; }

  std::shared_ptr<Host> host() const { return host_; }

 private:
  std::shared_ptr<Host> host_;
  std::shared_ptr<store::Stores> stores_;
};

// Registers the extensions in this order: clipboard, fs, opener, http, store; then app and path
// (the application information and folders of the shell's default set). Blocking work (files,
// network, child processes) runs through `blocking`. The answer is also the managed state of type
// Extensions, so native code finds the stores through app.state<Extensions>().
std::shared_ptr<Extensions> register_extensions(const App& app, Blocking blocking);

}  // namespace webshell::ext
