#pragma once

#include <filesystem>

namespace screenshot {

// Deletes every plain file left in the folder "screenshot-tmp" of the application-data folder; sub-folders
// stay. A missing folder and every failed deletion are ignored: leftovers are tried again next start.
void sweep_temp(const std::filesystem::path& app_data);

}  // namespace screenshot
