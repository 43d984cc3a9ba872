#pragma once

#include <string_view>

// The instruction texts of summaries and image descriptions, word for word as the AI gets them
// (before the language is put in).
namespace ai::prompts::texts {

extern const std::string_view kSummaryInstruction;
extern const std::string_view kTwoPartyNote;
extern const std::string_view kScreenshotInstruction;
extern const std::string_view kPhotoInstruction;

}  // namespace ai::prompts::texts
