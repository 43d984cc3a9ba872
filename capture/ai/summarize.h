#pragma once

#include "capture/ai/rest/generate.h"
#include "capture/ai/rest/prompts.h"
#include "capture/ai/rest/transport.h"
#include "capture/ai/state.h"

#include "capture/router/router.h"

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

// The one-shot AI commands: the summary of a meeting that has ended, and the description of a photo
// or a screenshot, each from the company's AI vendor over its REST API.
namespace ai::commands {

// One time budget per call, token fetches, posts and the pause included.
inline constexpr std::chrono::nanoseconds kSummaryBudget = std::chrono::seconds(15);
inline constexpr std::chrono::nanoseconds kImageBudget = std::chrono::seconds(90);

// The longest Base64 text of a picture that is sent.
inline constexpr std::size_t kMaxImageBase64 = 819'200;

// How one call reaches the vendor.
struct Vendors {
  std::shared_ptr<google::rest::Transport> transport;
  std::shared_ptr<google::rest::TokenSource> tokens;
};

// The summary text, possibly empty (no line with text: the AI is not asked). Runs on the calling
// thread up to a pause; `done` is called exactly once.
void summarize(const AiState::VendorOrError& setup, const SummaryRequest& request, const Vendors& vendors,
               ai::rest::Done done);

// The description of the picture, after the checks of the image.
void describe_image(const AiState::VendorOrError& setup, const DescribeRequest& request, const Vendors& vendors,
                    ai::rest::Done done);

// `ai_summarize` and `ai_describe_image`, on the blocking pool.
std::vector<router::Command> rest_table();

}  // namespace ai::commands
