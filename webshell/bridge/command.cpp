/*
 * Builds the error that names the requested command as not found.
 */
#include "webshell/command.h"

namespace webshell {

Error not_found(const Request& request) {
  return Error{"command " + request.command + " not found"};
}

}  // namespace webshell
