#pragma once

#include "capture/index/child.h"

// The index program as an operating-system process: all three standard streams piped, the
// environment and working directory inherited.
namespace capture::index::process {

class ProcessSpawner final : public child::Spawner {
 public:
  common::Result<std::unique_ptr<child::Child>, std::error_code> spawn(const std::filesystem::path& program,
                                                                        const std::vector<std::string>& args) override;
};

}  // namespace capture::index::process
