#pragma once

#include "capture-core/meeting_detect/detector.h"

#include "common/result.h"

#include <string>
#include <vector>

// Where the detection service reads which processes record from the microphone.
namespace capture_core::meeting_detect {

struct MicReadError {
  // The system has no list of microphone users at all (no sound server); detection cannot work here.
  bool unsupported = false;
  std::string text;
};

class MicUserSource {
 public:
  virtual ~MicUserSource() = default;
  // The processes recording from a microphone now, in the system's order.
  virtual common::Result<std::vector<MicUser>, MicReadError> read() = 0;
};

}  // namespace capture_core::meeting_detect
