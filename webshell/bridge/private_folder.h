#pragma once

#include "common/result.h"

#include <filesystem>

namespace webshell::bridge {

// Makes `folder` (and its missing parents) and leaves it readable by its owner only (0700), also
// when it was there already with looser permissions: the web views keep their local storage there,
// the gateway token among it.
common::Result<void> make_private_folder(const std::filesystem::path& folder);

}  // namespace webshell::bridge
