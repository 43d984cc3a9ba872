#pragma once

#include "capture/router/router.h"

#include <vector>

// The storage sync commands on the running application: `storage_sync_status`, `storage_sync_folder`
// {"folder"} and `storage_sync_sweep` {"exclude"}, each on the blocking pool.
namespace meeting_storage::commands {

std::vector<router::Command> table();

}  // namespace meeting_storage::commands
