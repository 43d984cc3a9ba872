#pragma once

#include "capture/router/router.h"

#include <vector>

// The hosted account connect's commands.
namespace zemly_connect::commands {

// zemly_connect, zemly_connect_cancel, zemly_connect_status_get, zemly_disconnect and zemly_account_get.
std::vector<router::Command> table();

}  // namespace zemly_connect::commands
