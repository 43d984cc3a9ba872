// The summary and image-description commands: their checks in order, the vendor they ask, and their
// answers through the router.

#include "capture/ai/commands.h"
#include "capture/ai/summarize.h"

#include "capture/login/app_host.h"
#include "capture/login/state.h"
#include "capture/router/router.h"
#include "capture/router/runtime.h"

#include "testing/fakes/token_source/fake_broker.h"
#include "testing/support/temp_dir.h"

#include "webshell/app.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>

namespace ai::commands {
namespace {

using nlohmann::json;

// Answers every post with a 200 of the vendor whose address it is, and records the posts.
class RecordingTransport : public google::rest::Transport {
 public:
  // The body is parsed as it is recorded, so a post that is not valid JSON throws here instead of
  // being answered.
  google::rest::Posted post(const std::string& address, const std::string&, const std::string& body,
                            std::chrono::milliseconds) override {
    posts.push_back({address, json::parse(body)});
    // Azure's path holds this part, as in /openai/v1/chat/completions. Whatever lacks it gets the
    // Google answer.
    const bool azure = address.find("/openai/") != std::string::npos;
    // The JSON library reads a list of pairs that start with a string as an object. The extra
    // braces make choices, candidates and parts arrays of one object, so dropping a pair changes
    // the shape of the answer.
    const json answer = azure ? json{{"choices", {{{"message", {{"content", "From Azure."}}}}}}}
                              : json{{"candidates", {{{"content", {{"parts", {{{"text", "From Google."}}}}}}}}}};
    return google::rest::Reply{200, answer.dump()};
  }
  // Calls done at once, so a wait takes no time and its continuation has run before pause returns.
  void pause(std::chrono::nanoseconds, std::function<void()> done) override { done(); }

  std::vector<std::pair<std::string, json>> posts;
};

AiState::VendorOrError google_setup() { return provider::Vendor{google::Config{"acme-ai"}}; }
// Without a chat deployment the host is still set, which leads to the "No chat model" answer and
// not to a setup error.
AiState::VendorOrError azure_setup(std::optional<std::string> chat) {
  azure::Config setup;
  setup.host = "acme.services.ai.azure.com";
  setup.chat_deployment = std::move(chat);
  return provider::Vendor{setup};
}
AiState::VendorOrError hosted_setup() { return provider::Vendor{zemly::Config{"https://live.zemly.io", std::nullopt}}; }
// Takes the bare fault. The error itself adds "ai.json: " in front and the advice to fix and
// restart behind, as the expected sentences show.
AiState::VendorOrError faulty_setup() { return config::ConfigError::invalid("only the swedencentral region is supported"); }

class RestCommands : public ::testing::Test {
 protected:
  // Scripts an issued token before the test body runs, for the cases that get as far as asking a
  // vendor.
  RestCommands() { tokens_->script_ai({login::access::Issued{"t1", "ann@acme.test", 1}}); }

  // The text, or the failure's sentence prefixed "error: ".
  std::string summary(const AiState::VendorOrError& setup, const SummaryRequest& request) {
    std::string out;
    // The callback writes to a local that is returned on the next line, so the answer must arrive
    // before summarize returns. The transport above allows this by replying and resuming directly,
    // without a thread.
    summarize(setup, request, vendors(), [&](ai::rest::Generated text) { out = shown(text); });
    return out;
  }
  std::string description(const AiState::VendorOrError& setup, const DescribeRequest& request) {
    std::string out;
    describe_image(setup, request, vendors(), [&](ai::rest::Generated text) { out = shown(text); });
    return out;
  }

  static std::string shown(const ai::rest::Generated& text) { return text ? *text : "error: " + text.error().message(); }
  // Hands out the same transport and broker on every call, so posts from several commands in one
  // test gather in a single list, in order.
  Vendors vendors() { return {transport_, tokens_}; }

  std::shared_ptr<RecordingTransport> transport_ = std::make_shared<RecordingTransport>();
  std::shared_ptr<fakes::token_source::FakeBroker> tokens_ = std::make_shared<fakes::token_source::FakeBroker>();
};

TEST_F(RestCommands, DescriptionChecksComeInOrder) {
  // Exactly at the limit, which counts base64 characters and not image bytes. This length is
  // accepted, and one more character is refused.
  const std::string largest(kMaxImageBase64, 'A');
  // Inputs break several rules at once, so the sentence shown tells which check came first. For
  // example, largest + "A" as text/plain on a hosted account is too long, of the wrong kind and
  // without a vendor to ask, and the size answers. The order is setup error, empty image, size,
  // kind, hosted account, chat model. "image/PNG" shows that the kind is matched with its case.
  const struct {
    AiState::VendorOrError setup;
    std::string image;
    std::string mime;
    std::string shown;
  } cases[] = {
      {faulty_setup(), "", "image/png", "error: ai.json: only the swedencentral region is supported. Fix it, then restart Zemly"},
      {hosted_setup(), "", "image/png", "error: There is no image to describe"},
      {hosted_setup(), largest + "A", "text/plain", "error: The photo is too large"},
      {hosted_setup(), largest, "image/PNG", "error: That kind of file cannot be described"},
      {hosted_setup(), largest, "image/gif", "error: That kind of file cannot be described"},
      {hosted_setup(), largest, "image/png", "error: A Zemly account does its AI on the account's server"},
      {azure_setup(std::nullopt), "QUJD", "image/jpeg", "error: No chat model in the setup files"},
      {google_setup(), largest, "image/jpeg", "From Google."},
      {azure_setup("chat-1"), "QUJD", "image/png", "From Azure."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(description(c.setup, {c.image, c.mime, "English", std::nullopt, std::nullopt, {}, DescribeKind::Photo}),
              c.shown)
        << c.shown;
  }
  // Nine cases but two posts: a refused request must not reach a vendor. ASSERT stops the test
  // here, because the indexing below would otherwise run past the end.
  ASSERT_EQ(transport_->posts.size(), 2u);
  const auto& [address, google_body] = transport_->posts[0];
  EXPECT_EQ(address,
            "https://eu-aiplatform.googleapis.com/v1/projects/acme-ai/locations/eu/publishers/google/models/"
            "gemini-3.5-flash:generateContent");
  // The largest image arrives at its full length, neither cut nor encoded again.
  EXPECT_EQ(google_body["contents"][0]["parts"][0]["inlineData"]["data"].get<std::string>().size(), kMaxImageBase64);
  EXPECT_EQ(google_body["generationConfig"]["maxOutputTokens"], 2048);
  // Azure gets the deployment name in the body, while Google's model is part of the address.
  EXPECT_EQ(transport_->posts[1].second["model"], "chat-1");
}

TEST_F(RestCommands, AScreenshotIsReadWithItsOwnPromptAndLimit) {
  EXPECT_EQ(description(azure_setup("chat-1"),
                        {"iVBO", "image/png", "Norsk", std::nullopt, std::nullopt, {}, DescribeKind::Screenshot}),
            "From Azure.");
  ASSERT_EQ(transport_->posts.size(), 1u);
  const json& body = transport_->posts[0].second;
  // Twice the 2048 that the photo test expects, so the kind of picture sets the limit.
  EXPECT_EQ(body["max_completion_tokens"], 4096);
  EXPECT_TRUE(body["messages"][0]["content"].get<std::string>().starts_with("THE SCREENSHOT is an area"));
  // Both optional fields and the list are empty in the request, so the text says that there is no
  // context before it asks for the reading.
  EXPECT_EQ(body["messages"][1]["content"][1]["text"], "No transcript context is available.\nRead the attached screenshot.");
}

TEST_F(RestCommands, SummaryChecksComeInOrder) {
  // Both lines hold nothing but whitespace, which counts as nothing to summarize. The answer is
  // then an empty success, given after the setup error but before the hosted account and chat
  // model checks.
  const SummaryRequest blank{{{"10:00:00", "  ", std::nullopt}, {"10:00:01", "\n", std::string("them")}}, "English", {}};
  const SummaryRequest spoken{{{"10:00:00", " Hello. ", std::nullopt}}, "English", {}};
  const struct {
    AiState::VendorOrError setup;
    SummaryRequest request;
    std::string shown;
  } cases[] = {
      {faulty_setup(), blank, "error: ai.json: only the swedencentral region is supported. Fix it, then restart Zemly"},
      {hosted_setup(), blank, ""},
      {azure_setup(std::nullopt), blank, ""},
      {hosted_setup(), spoken, "error: A Zemly account does its AI on the account's server"},
      {azure_setup(std::nullopt), spoken, "error: No chat model in the setup files"},
      {google_setup(), spoken, "From Google."},
      {azure_setup("chat-1"), spoken, "From Azure."},
  };
  for (const auto& c : cases) EXPECT_EQ(summary(c.setup, c.request), c.shown) << c.shown;
  // The blank requests that succeeded with an empty text posted nothing. The two posts come from
  // the last two cases, Google first.
  ASSERT_EQ(transport_->posts.size(), 2u);
  // A line becomes a heading with its time and then its trimmed text, so " Hello. " at 10:00:00
  // gives "--- 10:00:00 ---" and "Hello." below it. The request's language closes the prompt.
  EXPECT_EQ(transport_->posts[0].second["contents"][0]["parts"][0]["text"],
            "Transcript in chronological order:\n\n--- 10:00:00 ---\nHello.\n\nWrite the retrospective summary in English:");
  EXPECT_EQ(transport_->posts[1].first, "https://acme.services.ai.azure.com/openai/v1/chat/completions");
  EXPECT_EQ(transport_->posts[1].second["max_completion_tokens"], 2048);
}

// Through the real command table, with the application's state and broker.
class RestCommandsInTheApp : public ::testing::Test {
 protected:
  // The body runs after all members are built, so app_ is ready here. Both states must be managed
  // before the first call().
  RestCommandsInTheApp() {
    app_.manage(std::make_shared<AiState>());
    app_.manage(std::make_shared<login::LoginState>(std::make_shared<login::AppHost>(app_)));
  }

  // Reads the setup file from a folder of the test's own into the AI state's cache.
  void set_up_with(const std::string& ai_json) {
    // The stream is a temporary, destroyed at the end of this statement. That flushes and closes
    // the file before vendor_in reads it.
    std::ofstream(folder_ / "ai.json") << ai_json;
    // The result is dropped on purpose, as the call is made to fill the cache.
    app_.state<AiState>().vendor_in(folder_.path());
  }

  // Turns the router's callback into a plain return value. get() waits, so the answer may come
  // from another thread, and the promise captured by reference stays alive until then. The router
  // has to answer once, or this would block forever.
  webshell::Response call(const char* command, const char* body) {
    webshell::Request request;
    request.command = command;
    request.body = body;
    request.window = "main";
    std::promise<webshell::Response> answer;
    router_.handle(std::move(request), [&answer](webshell::Response response) { answer.set_value(std::move(response)); });
    return answer.get_future().get();
  }

  ::zemly::testing::TempDir folder_{"zemly-ai-rest"};
  // The order of these members matters: app_ comes from application_, and router_ takes app_ and
  // the address of runtime_. Destruction runs in reverse, so the router goes before the runtime it
  // points to.
  webshell::Application application_;
  webshell::App app_ = application_.app();
  router::runtime::Runtime runtime_;
  router::Router router_{ai::commands::table(), router::Context{app_, &runtime_}};
};

TEST_F(RestCommandsInTheApp, AnswerThroughTheRouter) {
  const char* spoken = R"({"req":{"lines":[{"ts":"10:00:00","text":"Hello."}],"langName":"English"}})";
  const char* photo = R"({"req":{"imageBase64":"QUJD","mime":"image/png","langName":"English","kind":"photo"}})";
  // A success becomes a fixed text that matches no expected sentence, so the check fails readably.
  const auto error = [](const webshell::Response& response) {
    const auto* failure = std::get_if<webshell::Error>(&response);
    return failure ? failure->value : json("not a failure");
  };

  // Without a setup file the hosted account does the AI.
  app_.state<AiState>().vendor_in(std::nullopt);
  EXPECT_EQ(error(call("ai_summarize", spoken)), "A Zemly account does its AI on the account's server");
  // No lines at all is a success with an empty text, not a failure. std::get would throw if an
  // error came back.
  EXPECT_EQ(std::get<nlohmann::ordered_json>(call("ai_summarize", R"({"req":{"lines":[],"langName":"English"}})")), "");
  EXPECT_EQ(error(call("ai_describe_image", R"({"req":{"imageBase64":"","mime":"image/png","langName":"English"}})")),
            "There is no image to describe");
  // The arguments are decoded before the command runs, so the missing field is reported and not
  // the hosted account.
  EXPECT_EQ(error(call("ai_summarize", R"({"req":{"lines":[{"ts":"1"}],"langName":"English"}})")),
            "invalid args `req` for command `ai_summarize`: missing field `text`");
  // A key named twice is refused, at any depth of the request; the array form of a description is read.
  EXPECT_EQ(error(call("ai_summarize", R"({"req":{"lines":[],"langName":"English","langName":"Dansk"}})")),
            "invalid args `req` for command `ai_summarize`: a key is repeated");
  EXPECT_EQ(error(call("ai_summarize", R"({"req":{"lines":[{"ts":"1","text":"a","text":"b"}],"langName":"English"}})")),
            "invalid args `req` for command `ai_summarize`: a key is repeated");
  // The image is empty as well, yet the repeated key answers, since decoding comes before the
  // image check.
  EXPECT_EQ(error(call("ai_describe_image", R"({"req":{"imageBase64":"","mime":"image/png","mime":"image/gif","langName":"English"}})")),
            "invalid args `req` for command `ai_describe_image`: a key is repeated");
  // The array gives image, kind of file and language by position, and the remaining fields may be
  // left out. Reaching the image check proves that it was decoded.
  EXPECT_EQ(error(call("ai_describe_image", R"({"req":["","image/png","English"]})")), "There is no image to describe");
  EXPECT_EQ(error(call("ai_describe_image", R"({"req":"QUJD"})")),
            "invalid args `req` for command `ai_describe_image`: invalid type: expected an object or an array, found string");

  // A company setup asks the sign-in's broker, which has no sign-in to give a token for.
  app_.state<AiState>().forget();
  // A parsed setup is kept until forget(), so the call above has to come before this new file is
  // read.
  set_up_with(R"({"vendor":"google","google":{"project":"acme-ai"}})");
  // The photo request passes the image checks and the setup names a vendor, so what stops it is
  // the missing sign-in.
  EXPECT_EQ(error(call("ai_describe_image", photo)), "Sign in in Settings to use AI");
}

}  // namespace
}  // namespace ai::commands
