#pragma once

#include "capture/router/router.h"

#include <span>
#include <string>

// The web UI's view of the command table: the command names and the type of each command's argument
// object, as a TypeScript module. The UI imports the generated file, so its names and argument shapes
// come from the same declaration as the router's.
namespace router::typescript {

// The module's text, commands in name order.
std::string module_text(std::span<const Command> commands);

}  // namespace router::typescript
