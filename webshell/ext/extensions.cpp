/*
 * Builds the extensions and connects each to the application behind a permission check. They share
 * one host, so a single configure() call reaches them all, and the handlers registered before it
 * refuse commands until then.
 */
#include "webshell/ext/extensions.h"

#include "webshell/ext/about.h"
#include "webshell/ext/path_extension.h"
#include "webshell/ext/clipboard.h"
#include "webshell/ext/fs.h"
#include "webshell/ext/http.h"
#include "webshell/ext/opener.h"

namespace webshell::ext {

// The stores are given the host, so host_ has to be initialised first; the order of the members in
// the class ensures that.
Extensions::Extensions(Blocking blocking)
    : host_(std::make_shared<Host>(std::move(blocking))), stores_(std::make_shared<store::Stores>(host_)) {}

std::shared_ptr<Extensions> register_extensions(const App& app, Blocking blocking) {
  auto extensions = std::make_shared<Extensions>(std::move(blocking));
  app.manage(extensions);
  // The handlers get a const view: they can read the settings but not replace them.
  const std::shared_ptr<const Host> host = extensions->host();
  const auto on_main = [app](std::function<void()> task) { app.post(std::move(task)); };
  app.register_extension("clipboard", guarded("clipboard", host, std::make_shared<clipboard::Clipboard>(on_main)));
  // Kept in a variable because the command handler and the window hook below must work on the same
  // table of open files.
  const auto files = std::make_shared<fs::Files>(host);
  app.register_extension("fs", guarded("fs", host, files));
  // Files a page opened are closed when it goes, or every reload would leave its handles open.
  app.add_window_event_hook([files](App, WindowEvent& event) {
    using Kind = WindowEvent::Kind;
    if (event.kind == Kind::PageLoaded || event.kind == Kind::PageEnded || event.kind == Kind::Destroyed) {
      files->page_gone(event.window);
    }
  });
  app.register_extension("opener", guarded("opener", host, std::make_shared<opener::Opener>(opener::spawn_launcher())));
  app.register_extension("http", guarded("http", host, std::make_shared<http::Http>()));
  // Uses the stores that native code gets from stores(), so both sides work on the same objects.
  app.register_extension("store", guarded("store", host, std::make_shared<store::StoreExtension>(host, extensions->stores())));
  app.register_extension("app", guarded("app", host, std::make_shared<about::AppInformation>(app)));
  app.register_extension("path", guarded("path", host, std::make_shared<path_extension::Paths>(host)));
  return extensions;
}

}  // namespace webshell::ext
