// The request bodies byte for byte as the vendors get them, and the addresses they go to.

#include "capture/ai/rest/answer_json.h"
#include "capture/ai/rest/azure_rest.h"
#include "capture/ai/rest/google_rest.h"

#include <gtest/gtest.h>

namespace ai::rest {
namespace {

// Non-ASCII, a quote and a line break show how texts are written.
const std::string kInstruction = "Write in Norsk.";
// In the expected bodies the ø stays as it is, while the quote and the line break appear as JSON
// escapes.
const std::string kRequest = "Møte \"A\"\nB";

// Pairs a body as the builder returns it with the exact bytes it must become; the name tells which
// row failed.
struct Golden {
  const char* name;
  nlohmann::json body;
  const char* text;
};

// Compares whole strings, so a reordered key, an added space or a number written another way
// fails. The temperature, for one, must stay a floating-point value: an integer zero would be
// written 0 and not 0.0.
TEST(RestBodies, AreCompactWithSortedKeys) {
  namespace g = google::rest;
  namespace a = azure::rest;
  // The picture comes before the text in both vendors' bodies, and a screenshot may be answered
  // with 4096 tokens where the others get 2048. Google takes the MIME type and the data as
  // separate values, Azure as one data URL. The Base64 text is passed on unchanged.
  const Golden goldens[] = {
      {"google text", g::text_body(kInstruction, kRequest),
       R"({"contents":[{"parts":[{"text":"Møte \"A\"\nB"}],"role":"user"}],)"
       R"("generationConfig":{"maxOutputTokens":2048,"temperature":0.0,"thinkingConfig":{"thinkingLevel":"minimal"}},)"
       R"("systemInstruction":{"parts":[{"text":"Write in Norsk."}]}})"},
      {"google photo", g::image_body(kInstruction, "image/jpeg", "QUJD", kRequest),
       R"({"contents":[{"parts":[{"inlineData":{"data":"QUJD","mimeType":"image/jpeg"}},{"text":"Møte \"A\"\nB"}],)"
       R"("role":"user"}],"generationConfig":{"maxOutputTokens":2048,"temperature":0.0,)"
       R"("thinkingConfig":{"thinkingLevel":"minimal"}},"systemInstruction":{"parts":[{"text":"Write in Norsk."}]}})"},
      {"google screenshot", g::screenshot_body(kInstruction, "image/png", "iVBO", kRequest),
       R"({"contents":[{"parts":[{"inlineData":{"data":"iVBO","mimeType":"image/png"}},{"text":"Møte \"A\"\nB"}],)"
       R"("role":"user"}],"generationConfig":{"maxOutputTokens":4096,"temperature":0.0,)"
       R"("thinkingConfig":{"thinkingLevel":"minimal"}},"systemInstruction":{"parts":[{"text":"Write in Norsk."}]}})"},
      {"azure text", a::text_body("chat-1", kInstruction, kRequest),
       R"({"max_completion_tokens":2048,"messages":[{"content":"Write in Norsk.","role":"system"},)"
       R"({"content":"Møte \"A\"\nB","role":"user"}],"model":"chat-1","reasoning_effort":"none"})"},
      {"azure photo", a::image_body("chat-1", kInstruction, "image/jpeg", "QUJD", kRequest),
       R"({"max_completion_tokens":2048,"messages":[{"content":"Write in Norsk.","role":"system"},)"
       R"({"content":[{"image_url":{"url":"data:image/jpeg;base64,QUJD"},"type":"image_url"},)"
       R"({"text":"Møte \"A\"\nB","type":"text"}],"role":"user"}],"model":"chat-1","reasoning_effort":"none"})"},
      {"azure screenshot", a::screenshot_body("chat-1", kInstruction, "image/png", "iVBO", kRequest),
       R"({"max_completion_tokens":4096,"messages":[{"content":"Write in Norsk.","role":"system"},)"
       R"({"content":[{"image_url":{"url":"data:image/png;base64,iVBO"},"type":"image_url"},)"
       R"({"text":"Møte \"A\"\nB","type":"text"}],"role":"user"}],"model":"chat-1","reasoning_effort":"none"})"},
  };
  for (const auto& golden : goldens) EXPECT_EQ(compact(golden.body), golden.text) << golden.name;
}

// Google's address names the project and the model, and has the region both in the host and in the
// path. Azure's depends only on the host here; its model travels in the body, as the goldens above
// show.
TEST(RestBodies, Addresses) {
  EXPECT_EQ(google::rest::address("acme-ai"),
            "https://eu-aiplatform.googleapis.com/v1/projects/acme-ai/locations/eu/publishers/google/models/"
            "gemini-3.5-flash:generateContent");
  azure::Config setup;
  setup.host = "acme.services.ai.azure.com";
  EXPECT_EQ(azure::rest::address(setup), "https://acme.services.ai.azure.com/openai/v1/chat/completions");
}

}  // namespace
}  // namespace ai::rest
