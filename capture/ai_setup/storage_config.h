#pragma once

#include <string>

namespace ai::storage_config {

// Where meetings are copied: an Azure Blob Storage account and container.
struct MeetingStorage {
  std::string account;
  std::string container;
  bool audio = false;  // whether the meeting audio is uploaded too
};

}  // namespace ai::storage_config
