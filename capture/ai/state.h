#pragma once

#include "capture/ai_setup/config.h"
#include "capture/ai/live/live_slot.h"

#include <filesystem>
#include <mutex>
#include <optional>
#include <variant>

namespace webshell {
class App;
}

namespace ai {

// The AI subsystem's state for the whole process: the parsed `ai.json`, read once per process
// until an import of new setup files calls forget, and the live slot with the running live
// transcription.
class AiState {
 public:
  using VendorOrError = std::variant<provider::Vendor, config::ConfigError>;

  // The parsed setup file from the application-data folder (the built-in default when there is no
  // file or no folder). A valid file and an invalid one are kept; NoProject is not.
  config::Parsed file(const webshell::App& app);
  config::Parsed file_in(const std::optional<std::filesystem::path>& app_data);
  VendorOrError vendor(const webshell::App& app);
  VendorOrError vendor_in(const std::optional<std::filesystem::path>& app_data);
  // Drops the kept result, so the next call reads the disk again.
  void forget();

  live::LiveSlot live;

 private:
  std::mutex mutex_;
  std::optional<config::Parsed> cache_;
};

}  // namespace ai
