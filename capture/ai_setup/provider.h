#pragma once

#include "capture/ai_setup/azure.h"
#include "capture/ai_setup/google.h"
#include "capture/ai_setup/zemly.h"

#include <variant>

namespace ai {
struct AiError;
}

namespace ai::provider {

// The AI that the setup selects, with its settings.
using Vendor = std::variant<google::Config, azure::Config, zemly::Config>;

// The answer of a summary or description request while the hosted account does the AI.
AiError zemly_no_call();

}  // namespace ai::provider
