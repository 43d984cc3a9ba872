// How the vendors' answers are read: refusals sorted into classes, and the text of a 200.

#include "capture/ai/rest/azure_rest.h"
#include "capture/ai/rest/google_rest.h"

#include <gtest/gtest.h>

namespace ai::rest {
namespace {

// The status alone decides most classes; the body matters for a 403, where it tells a missing
// scope from a plain refusal, and for Other, which carries the service's own code and the HTTP
// status.
TEST(RestAnswers, GoogleRefusalClasses) {
  namespace g = google::rest;
  // A missing scope is recognised in two ways, by the message in whatever letter case or by the
  // reason in the details. A body that is not JSON, or whose status is a number, still gives
  // Other, with an empty code.
  const struct {
    std::uint16_t status;
    std::string body;
    g::Failure expected;
  } cases[] = {
      {401, "", g::SignIn{}},
      {403, R"({"error":{"message":"Request had INSUFFICIENT Authentication Scopes."}})", g::Scope{}},
      {403, R"({"error":{"details":[{"reason":"ACCESS_TOKEN_SCOPE_INSUFFICIENT"}]}})", g::Scope{}},
      {403, R"({"error":{"status":"PERMISSION_DENIED"}})", g::Forbidden{}},
      {404, "", g::NotFound{}},
      {429, "", g::Busy{}},
      {503, "", g::Busy{}},
      {400, R"({"error":{"code":400,"status":"INVALID_ARGUMENT"}})", g::Other{"INVALID_ARGUMENT", 400}},
      {500, "<html>oops</html>", g::Other{"", 500}},
      {500, R"({"error":{"status":7}})", g::Other{"", 500}},
  };
  for (const auto& c : cases) {
    const auto failure = g::classify(c.status, c.body);
    // Compares which class was chosen and prints the row, before std::get below, which throws if
    // the class is another one.
    EXPECT_EQ(failure.index(), c.expected.index()) << c.status << " " << c.body;
    if (const auto* other = std::get_if<g::Other>(&c.expected)) {
      EXPECT_EQ(std::get<g::Other>(failure), *other);
    }
  }
}

// A blocked prompt has a class of its own here, Filtered, and it needs both the 400 and the code
// in exact lower case: "Content_Filter" with a 400 and "content_filter" with a 500 both stay
// Other.
TEST(RestAnswers, AzureRefusalClasses) {
  namespace a = azure::rest;
  const struct {
    std::uint16_t status;
    std::string body;
    a::Failure expected;
  } cases[] = {
      {401, "", a::SignIn{}},
      {403, "", a::Forbidden{}},
      {404, "", a::NotFound{}},
      {429, "", a::Busy{}},
      {503, "", a::Busy{}},
      {400, R"({"error":{"code":"content_filter","message":"filtered"}})", a::Filtered{}},
      {400, R"({"error":{"code":"Content_Filter"}})", a::Other{"Content_Filter", 400}},
      {400, R"({"error":{"code":"context_length_exceeded"}})", a::Other{"context_length_exceeded", 400}},
      {400, "not json", a::Other{"", 400}},
      {500, R"({"error":{"code":"content_filter"}})", a::Other{"content_filter", 500}},
  };
  for (const auto& c : cases) {
    const auto failure = a::classify(c.status, c.body);
    EXPECT_EQ(failure.index(), c.expected.index()) << c.status << " " << c.body;
    if (const auto* other = std::get_if<a::Other>(&c.expected)) {
      EXPECT_EQ(std::get<a::Other>(failure), *other);
    }
  }
}

// Parts are joined with nothing between them and the result is trimmed. A part is left out as a
// thought only when the flag is the boolean true; the string "true" keeps it.
TEST(RestAnswers, GoogleText) {
  // Without text the reason picks the sentence: SAFETY counts as blocked, while MAX_TOKENS only
  // means no text. A block of the prompt goes before the candidate's own reason, so OTHER is named
  // and not SAFETY.
  const struct {
    const char* body;
    const char* message;  // "" for a text answer
    const char* text;
  } cases[] = {
      {R"({"candidates":[{"content":{"parts":[{"text":"plan","thought":true},{"text":" The answer. "}]}}]})", "",
       "The answer."},
      {R"({"candidates":[{"content":{"parts":[{"text":"one"},{"text":"two"},{"inlineData":{}}]}}]})", "", "onetwo"},
      {R"({"candidates":[{"content":{"parts":[{"text":"kept","thought":"true"}]}}]})", "", "kept"},
      {R"({"candidates":[{"content":{"parts":[{"text":"  \n"}]},"finishReason":"MAX_TOKENS"}]})",
       "Google returned no text", ""},
      {R"({"candidates":[{"content":{"parts":[]},"finishReason":"SAFETY"}]})", "Google blocked the answer (SAFETY)", ""},
      {R"({"candidates":[{"finishReason":"PROHIBITED_CONTENT"}]})", "Google blocked the answer (PROHIBITED_CONTENT)", ""},
      {R"({"promptFeedback":{"blockReason":"OTHER"},"candidates":[{"finishReason":"SAFETY"}]})",
       "Google blocked the answer (OTHER)", ""},
      {R"({"candidates":[]})", "Google returned no text", ""},
      {"<html>", "Google's answer could not be read", ""},
  };
  for (const auto& c : cases) {
    const auto answer = google::rest::parse_response(c.body);
    // An empty message marks a row that expects text.
    if (*c.message) {
      // Has to stop the test here, because the next line asks for an error that a successful
      // answer does not hold.
      ASSERT_FALSE(answer) << c.body;
      EXPECT_EQ(answer.error().message(), c.message) << c.body;
    } else {
      ASSERT_TRUE(answer) << c.body << ": " << answer.error().message();
      EXPECT_EQ(*answer, c.text);
    }
  }
}

// A content_filter finish blocks the answer even though partial text came with it. A refusal
// blocks only when it is not blank. JSON of an unexpected shape reads as no text, while a body
// that is not JSON cannot be read at all.
TEST(RestAnswers, AzureText) {
  const struct {
    const char* body;
    const char* message;  // "" for a text answer
    const char* text;
  } cases[] = {
      {R"({"choices":[{"message":{"content":"\n The summary.\t"},"finish_reason":"stop"}]})", "", "The summary."},
      {R"({"choices":[{"message":{"content":"partial"},"finish_reason":"content_filter"}]})",
       "Azure blocked the answer (content_filter)", ""},
      {R"({"choices":[{"message":{"content":"","refusal":"I can't help with that."}}]})",
       "Azure blocked the answer (refusal)", ""},
      {R"({"choices":[{"message":{"content":null,"refusal":"  "}}]})", "Azure returned no text", ""},
      {R"({"choices":{}})", "Azure returned no text", ""},
      {"", "Azure's answer could not be read", ""},
  };
  for (const auto& c : cases) {
    const auto answer = azure::rest::parse_response(c.body);
    if (*c.message) {
      ASSERT_FALSE(answer) << c.body;
      // Azure's failure is turned into its sentence by azure::message, whereas Google's error
      // above already carries one.
      EXPECT_EQ(azure::message(answer.error()), c.message) << c.body;
    } else {
      ASSERT_TRUE(answer) << c.body;
      EXPECT_EQ(*answer, c.text);
    }
  }
}

}  // namespace
}  // namespace ai::rest
