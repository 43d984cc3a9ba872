/*
 * Answers a page's request for a folder by its kind: arguments are checked first, then whether
 * settings exist yet, then the kind itself, and each way through handle replies exactly once.
 */
#include "webshell/ext/path_extension.h"

namespace webshell::ext::path_extension {

void Paths::handle(Request request, capability::Grant, Reply reply) {
  auto args = arguments(request);
  if (!args) return reply(failure("path: " + args.error()));
  auto kind = text_argument(*args, "kind");
  if (!kind) return reply(failure("path: " + kind.error()));
  const auto settings = host_->settings();
  if (!settings) return reply(failure("path: the application is still starting"));
  const auto folder = path::folder_of_kind(settings->folders, *kind);
  if (!folder) return reply(failure("path: unknown folder kind: " + *kind));
  reply(folder->string());
}

}  // namespace webshell::ext::path_extension
