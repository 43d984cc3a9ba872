#pragma once

#include "webshell/assets.h"

namespace app {

// The web UI built from ui/dist, embedded in the application at build time.
webshell::AssetTable ui_assets();

}  // namespace app
