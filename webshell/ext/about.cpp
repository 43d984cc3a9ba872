/*
 * Answers three text queries from the application's info. The handler takes any command besides
 * name and version for the identifier, so knows has to filter commands first.
 */
#include "webshell/ext/about.h"

namespace webshell::ext::about {

bool AppInformation::knows(std::string_view command) const {
  return command == "name" || command == "version" || command == "identifier";
}

void AppInformation::handle(Request request, capability::Grant, Reply reply) {
  const auto& info = app_.info();
  if (request.command == "name") return reply(info.name);
  if (request.command == "version") return reply(info.version);
  reply(info.id);
}

}  // namespace webshell::ext::about
