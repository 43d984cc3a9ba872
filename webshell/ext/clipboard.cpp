/*
 * Checks the arguments on the calling thread, then leaves the GTK call and the success reply to
 * the main thread.
 */
#include "webshell/ext/clipboard.h"

#include <gtk/gtk.h>

namespace webshell::ext::clipboard {

void Clipboard::handle(Request request, capability::Grant, Reply reply) {
  auto args = arguments(request);
  if (!args) return reply(failure("clipboard: " + args.error()));
  auto text = text_argument(*args, "text");
  if (!text) return reply(failure("clipboard: " + text.error()));
  // Text and reply move into the task, so it does not depend on handle's locals.
  on_main_([text = std::move(*text), reply = std::move(reply)] {
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.data(), static_cast<gint>(text.size()));
    reply(nullptr);
  });
}

}  // namespace webshell::ext::clipboard
