/*
 * Reads and parses the AI setup once and hands out copies of the result. One mutex guards the kept
 * result, and the vendor lookups go through the same path as the file lookups. Whether a failure
 * is kept depends on its kind, and forget() makes the next call read again.
 */
#include "capture/ai/state.h"

#include "capture/config/config.h"

namespace ai {

config::Parsed AiState::file(const webshell::App& app) { return file_in(::config::app_data_folder(app)); }

config::Parsed AiState::file_in(const std::optional<std::filesystem::path>& app_data) {
  // The file is read and parsed under the lock, so concurrent callers read the disk once.
  std::lock_guard lock(mutex_);
  // A kept result is returned whatever folder is passed in.
  if (cache_) return *cache_;
  auto text = config::read_text(app_data, config::kBuiltInDefault);
  if (auto* error = std::get_if<config::ConfigError>(&text)) {
    // Other read errors are not kept, so the next call tries the disk again.
    if (error->kind == config::ConfigError::Kind::Invalid) cache_ = *error;
    return *error;
  }
  auto parsed = config::parse(std::get<std::string>(text));
  if (const auto* error = std::get_if<config::ConfigError>(&parsed);
      error && error->kind == config::ConfigError::Kind::NoProject) {
    return parsed;
  }
  cache_ = parsed;
  return parsed;
}

AiState::VendorOrError AiState::vendor(const webshell::App& app) { return vendor_in(::config::app_data_folder(app)); }

AiState::VendorOrError AiState::vendor_in(const std::optional<std::filesystem::path>& app_data) {
  auto parsed = file_in(app_data);
  if (auto* error = std::get_if<config::ConfigError>(&parsed)) return *error;
  return std::get<config::AiFile>(std::move(parsed)).vendor;
}

void AiState::forget() {
  std::lock_guard lock(mutex_);
  cache_.reset();
}

}  // namespace ai
