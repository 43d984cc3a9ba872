/*
 * Checks the sentence that each kind of AI failure turns into for the user. A table pairs error
 * values with their exact text, and one loop compares them all. The hosted account's refusal comes
 * from the provider code and is checked separately.
 */
#include "capture/ai/error.h"
#include "capture/ai_setup/provider.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace ai {
namespace {

using login::access::AccessDenied;

// A detail from the vendor goes in parentheses and an empty one leaves them out: status 503 alone
// gives "Google answered 503", while 400 with "bad" gives "Google answered 400 (bad)". The detail
// of an offline sign-in is not shown to the user.
TEST(AiErrorMessage, GivesEachCaseItsSentence) {
  const std::vector<std::pair<AiError::Case, std::string>> cases = {
      {AiError::Token{{AccessDenied::Kind::SignedOut, ""}}, "Sign in in Settings to use AI"},
      {AiError::Token{{AccessDenied::Kind::NeedsSignIn, ""}}, "Sign in again in Settings to use AI"},
      {AiError::Token{{AccessDenied::Kind::Offline, "token: x"}}, "Google could not be reached"},
      {AiError::Config{config::ConfigError::no_project()}, "Add the Google Cloud project (ai.json)"},
      {AiError::NoVertexAccess{"p1"}, "No Vertex AI access on project p1"},
      {AiError::GoogleScope{}, "Google Cloud access was not allowed — sign in again and allow it"},
      {AiError::GoogleLiveRefused{""}, "Google refused the live connection"},
      {AiError::GoogleLiveRefused{"quota"}, "Google refused the live connection (quota)"},
      {AiError::GoogleStatus{503, ""}, "Google answered 503"},
      {AiError::GoogleStatus{400, "bad"}, "Google answered 400 (bad)"},
      {AiError::GoogleBlocked{"SAFETY"}, "Google blocked the answer (SAFETY)"},
      {AiError::Azure{azure::Status{"", 500}}, "Azure answered 500"},
      {AiError::Azure{azure::Status{"busy", 429}}, "Azure answered 429 (busy)"},
      {AiError::Azure{azure::ChatModelMissing{"gpt"}}, "The chat model gpt is not deployed on Azure"},
      {AiError::Azure{azure::NoVoiceService{"wss://a"}}, "No Azure voice service at wss://a"},
      {AiError::Azure{azure::LiveRefused{""}}, "Azure refused the live connection"},
      {AiError::Azure{azure::TooManySessions{}},
       "Azure has too many new live sessions just now. Try again in a minute"},
  };
  for (const auto& [error, text] : cases) {
    EXPECT_EQ(AiError{error}.message(), text);
  }
  // Pinned because the commands return this error unchanged when the setup names no company
  // vendor.
  EXPECT_EQ(provider::zemly_no_call().message(), "A Zemly account does its AI on the account's server");
}

}  // namespace
}  // namespace ai
