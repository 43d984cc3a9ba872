// Both vendors' generators against the HTTPS fake of their REST service, through the real transport:
// the retries within one time budget, the refusals, and what goes over the wire.

#include "capture/ai/rest/answer_json.h"
#include "capture/ai/rest/azure_rest.h"
#include "capture/ai/rest/google_rest.h"

#include "capture/router/runtime.h"

#include "testing/fakes/ai_rest/ai_rest_server.h"
#include "testing/fakes/token_source/fake_broker.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace ai::rest {
namespace {

using namespace std::chrono_literals;
using fakes::ai_rest::AiRestServer;
using fakes::ai_rest::Reply;
using login::access::AccessDenied;
using login::access::Issued;

// Picks the generator, host, body and answer form in the helpers below, so that one table can hold
// rows for both vendors.
enum class Vendor { Google, Azure };

// Shows up again in the expected path and in the sentence for a 403, which have to change along
// with it.
constexpr char kProject[] = "acme-ai";
constexpr char kAzureHost[] = "acme.services.ai.azure.com";

// The fake has to stand in for the same host the generator calls, or the post would not reach it.
std::string host_of(Vendor vendor) { return vendor == Vendor::Google ? google::rest::kHost : kAzureHost; }

azure::Config azure_setup() {
  azure::Config setup;
  setup.host = kAzureHost;
  return setup;
}

// Gives the same body on each call, which lets a test build it again and compare it with the bytes
// that arrived.
nlohmann::json body_of(Vendor vendor) {
  return vendor == Vendor::Google ? google::rest::text_body("Summarise.", "--- 10:00:00 ---\nHello")
                                  : azure::rest::text_body("chat-1", "Summarise.", "--- 10:00:00 ---\nHello");
}

std::string answer_of(Vendor vendor, const std::string& text) {
  return vendor == Vendor::Google ? fakes::ai_rest::google_answer(text) : fakes::ai_rest::azure_answer(text);
}

// Three distinct tokens, one per request to the broker.
std::shared_ptr<fakes::token_source::FakeBroker> three_tokens() {
  auto broker = std::make_shared<fakes::token_source::FakeBroker>();
  broker->script_ai({Issued{"t1", "ann@acme.test", 4}, Issued{"t2", "ann@acme.test", 4}, Issued{"t3", "ann@acme.test", 4}});
  return broker;
}

// Makes the callback-style generators look like a plain call. The runtime is a member, so the runs
// of one test share it, and each test gets a new one.
class Generate : public ::testing::Test {
 protected:
  // Blocks until the generator reports its result. The callback refers to a local promise, which
  // is sound because this method does not return before the callback has set it. It must come
  // exactly once: a second call would throw, and without one the wait would not end. The default
  // budget leaves room for the pause and the retries.
  Generated run(Vendor vendor, std::shared_ptr<google::rest::TokenSource> tokens, std::chrono::nanoseconds budget = 15s) {
    std::promise<Generated> result;
    auto transport = std::make_shared<google::rest::HttpTransport>(runtime_);
    Done done = [&result](Generated generated) { result.set_value(std::move(generated)); };
    if (vendor == Vendor::Google) {
      google::rest::generate(budget, transport, std::move(tokens), kProject, body_of(vendor), std::move(done));
    } else {
      azure::rest::generate(budget, transport, std::move(tokens), azure_setup(), "chat-1", body_of(vendor), std::move(done));
    }
    return result.get_future().get();
  }

  router::runtime::Runtime runtime_;
};

// The prefix keeps an answer apart from an error sentence with the same words.
std::string outcome(const Generated& generated) { return generated ? "text: " + *generated : generated.error().message(); }

// Gives one entry per post, in the order received. A post without the header makes at() throw, so
// it cannot go unnoticed.
std::vector<std::string> bearers(const AiRestServer& server) {
  std::vector<std::string> seen;
  for (const auto& request : server.received()) seen.push_back(request.received.headers.at("authorization"));
  return seen;
}

// The two retries are counted apart: one with a fresh token after a 401, one with the same token
// after a 429 or 503. The statuses 503, 401, 200 use both, so the posts carry t1, t1 and t2. A
// second refusal of the same kind ends the call with its sentence.
TEST_F(Generate, RetriesOnceAfterASignInRefusalAndOnceWhenBusy) {
  const struct {
    const char* name;
    Vendor vendor;
    // Several rows end with a 200 that must not be reached. With 503, 429, 200 a third post would
    // turn the outcome into "text: Done." and add a bearer.
    std::vector<int> statuses;  // a 200 carries the text "Done."
    std::string outcome;
    std::vector<std::string> bearers;  // one per post
  } cases[] = {
      {"401 then 200", Vendor::Google, {401, 200}, "text: Done.", {"Bearer t1", "Bearer t2"}},
      {"401 twice", Vendor::Google, {401, 401, 200}, "Google did not accept the sign-in. Sign in again in Settings",
       {"Bearer t1", "Bearer t2"}},
      {"503 then 429", Vendor::Google, {503, 429, 200}, "Google answered 429", {"Bearer t1", "Bearer t1"}},
      {"401, 503, 200", Vendor::Google, {401, 503, 200}, "text: Done.", {"Bearer t1", "Bearer t2", "Bearer t2"}},
      {"503, 401, 401", Vendor::Google, {503, 401, 401, 200},
       "Google did not accept the sign-in. Sign in again in Settings", {"Bearer t1", "Bearer t1", "Bearer t2"}},
      {"Azure 401 then 200", Vendor::Azure, {401, 200}, "text: Done.", {"Bearer t1", "Bearer t2"}},
      {"Azure 401 twice", Vendor::Azure, {401, 401}, "Azure did not accept the sign-in. Sign in again in Settings",
       {"Bearer t1", "Bearer t2"}},
      {"Azure 429 then 503", Vendor::Azure, {429, 503, 200}, "Azure answered 503", {"Bearer t1", "Bearer t1"}},
      {"Azure 503, 401, 200", Vendor::Azure, {503, 401, 200}, "text: Done.", {"Bearer t1", "Bearer t1", "Bearer t2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AiRestServer server(host_of(c.vendor));
    std::vector<Reply> replies;
    for (const int status : c.statuses) replies.push_back({status, status == 200 ? answer_of(c.vendor, "Done.") : ""});
    server.script(replies);
    auto tokens = three_tokens();

    EXPECT_EQ(outcome(run(c.vendor, tokens)), c.outcome);
    EXPECT_EQ(bearers(server), c.bearers);
    const auto received = server.received();
    // Starts at the second post, since each is compared with the one before it.
    for (std::size_t i = 1; i < received.size(); ++i) {
      // The status that led to post i is the one at i - 1. With 401, 503, 200 the second post may
      // follow at once, but the third must come at least 800 ms after the second.
      if (c.statuses[i - 1] != 401) {
        EXPECT_GE(received[i].at - received[i - 1].at, 800ms) << "no pause before post " << i;
      }
    }
  }
}

// None of these is tried again: a 500 ends the call at once, unlike a 503. An answer with status
// 200 that cannot be read or has no text ends it in the same way.
TEST_F(Generate, RefusalsEndTheCallWithTheirSentence) {
  const struct {
    Vendor vendor;
    int status;
    std::string body;
    std::string message;
  } cases[] = {
      {Vendor::Google, 403, R"({"error":{"status":"PERMISSION_DENIED"}})", "No Vertex AI access on project acme-ai"},
      {Vendor::Google, 404, "", "Model not served in eu"},
      {Vendor::Google, 400, R"({"error":{"code":400,"status":"INVALID_ARGUMENT"}})", "Google answered 400 (INVALID_ARGUMENT)"},
      {Vendor::Google, 500, "", "Google answered 500"},
      {Vendor::Google, 200, "{", "Google's answer could not be read"},
      {Vendor::Azure, 403, "", "No Azure AI access at acme.services.ai.azure.com"},
      {Vendor::Azure, 404, "", "The chat model chat-1 is not deployed on Azure"},
      {Vendor::Azure, 400, R"({"error":{"code":"content_filter"}})", "Azure blocked the answer (content_filter)"},
      {Vendor::Azure, 400, R"({"error":{"code":"context_length_exceeded"}})", "Azure answered 400 (context_length_exceeded)"},
      {Vendor::Azure, 400, "bad request", "Azure answered 400"},
      {Vendor::Azure, 200, R"({"choices":[{"message":{"content":" "}}]})", "Azure returned no text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    AiRestServer server(host_of(c.vendor));
    server.script({{c.status, c.body}});
    auto tokens = three_tokens();
    EXPECT_EQ(outcome(run(c.vendor, tokens)), c.message);
    EXPECT_EQ(server.received().size(), 1u);
    // An ordinary refusal must leave the sign-in unmarked; only the missing scope in the next test
    // marks it.
    EXPECT_TRUE(tokens->marks().empty());
  }
}

// A missing scope cannot be cured by a retry, so the broker is told which sign-in was refused and
// why.
TEST_F(Generate, AGoogleScopeRefusalMarksTheSignIn) {
  AiRestServer server(google::rest::kHost);
  server.script({{403, R"({"error":{"message":"Request had insufficient authentication scopes."}})"}});
  auto tokens = three_tokens();
  EXPECT_EQ(outcome(run(Vendor::Google, tokens)), "Google Cloud access was not allowed — sign in again and allow it");
  // Stops the test when there is no mark, because the lines below read the first one.
  ASSERT_EQ(tokens->marks().size(), 1u);
  // The mark has to carry the very token that was posted, not a newer one.
  EXPECT_EQ(tokens->marks()[0].first, (Issued{"t1", "ann@acme.test", 4}));
  EXPECT_EQ(tokens->marks()[0].second, "Google Cloud access was not allowed — sign in again and allow it");
}

// When the broker gives no token, the sentence depends on the kind of denial and the vendor, and
// the technical detail of the denial does not appear in it. For Azure an unreachable token service
// is named as the Microsoft sign-in, not as Azure.
TEST_F(Generate, TokenRefusals) {
  const struct {
    Vendor vendor;
    std::vector<login::access::AiAnswer> tokens;
    // Empty when the first token is already denied, since then nothing may be posted.
    std::vector<int> statuses;
    std::string message;
  } cases[] = {
      {Vendor::Google, {AccessDenied{AccessDenied::Kind::Offline, "token: http: Timeout was reached"}}, {},
       "Google could not be reached"},
      {Vendor::Azure, {AccessDenied{AccessDenied::Kind::Offline, "token: http: Timeout was reached"}}, {},
       "Microsoft sign-in could not be reached"},
      {Vendor::Azure, {AccessDenied{AccessDenied::Kind::SignedOut, ""}}, {}, "Sign in in Settings to use AI"},
      // The fresh token after a refusal is refused too.
      {Vendor::Google, {Issued{"t1", "ann@acme.test", 4}, AccessDenied{AccessDenied::Kind::NeedsSignIn, ""}}, {401},
       "Sign in again in Settings to use AI"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    AiRestServer server(host_of(c.vendor));
    std::vector<Reply> replies;
    for (const int status : c.statuses) replies.push_back({status, ""});
    server.script(replies);
    auto tokens = std::make_shared<fakes::token_source::FakeBroker>();
    tokens->script_ai(c.tokens);
    EXPECT_EQ(outcome(run(c.vendor, tokens)), c.message);
    // In the last row the 401 used up the only post: the fresh token was denied, so no second one
    // follows.
    EXPECT_EQ(server.received().size(), c.statuses.size());
  }
}

// A broker whose every answer takes a while, as a refresh over a slow network does.
class SlowBroker : public fakes::token_source::FakeBroker {
 public:
  // Sleeps before it answers, so the delay counts against the caller's budget whichever token is
  // asked for.
  login::access::AiAnswer access_token(bool fresh) override {
    std::this_thread::sleep_for(300ms);
    return FakeBroker::access_token(fresh);
  }
};

TEST_F(Generate, OneBudgetCoversTokensPostsAndThePause) {
  {
    SCOPED_TRACE("spent while the token was fetched: no post");
    AiRestServer server(google::rest::kHost);
    // The token takes at least 300 ms and the budget is 200 ms, so the time is gone before a post
    // could start.
    auto tokens = std::make_shared<SlowBroker>();
    tokens->script_ai({Issued{"t1", "ann@acme.test", 4}});
    EXPECT_EQ(outcome(run(Vendor::Google, tokens, 200ms)), "Google did not answer in time");
    EXPECT_TRUE(server.received().empty());
  }
  {
    SCOPED_TRACE("a post that outlasts the budget");
    AiRestServer server(kAzureHost);
    // The reply is held back for 10 s, far beyond the budget of 700 ms.
    server.script({{200, answer_of(Vendor::Azure, "late"), 10s}});
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(outcome(run(Vendor::Azure, three_tokens(), 700ms)), "Azure did not answer in time");
    // Staying below the 10 s of the reply proves that the call did not wait for it, and 8 s leaves
    // ample slack for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);
  }
  {
    SCOPED_TRACE("the retry after the pause gets only what is left");
    AiRestServer server(google::rest::kHost);
    // The 503 takes 2 s and the pause 0.8 s, so about 2.2 s of the 5 s are left for the second
    // post, whose reply would take 60 s.
    server.script({{503, "", 2s}, {200, answer_of(Vendor::Google, "late"), 60s}});
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(outcome(run(Vendor::Google, three_tokens(), 5s)), "Google did not answer in time");
    // Both posts must have gone out; otherwise the timeout could come from the first one and say
    // nothing about the retry.
    EXPECT_EQ(server.received().size(), 2u);
    // A retry with a budget of its own would run until 2 + 0.8 + 5 s.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 6800ms);
  }
}

// Checks the whole request as it arrives, through the real transport: method, path, headers and
// the exact bytes of the body. The answer's surrounding blanks are gone from the result.
TEST_F(Generate, SendsTheBodyWithItsHeadersOverTls) {
  for (const Vendor vendor : {Vendor::Google, Vendor::Azure}) {
    AiRestServer server(host_of(vendor));
    server.script({{200, answer_of(vendor, "  Hei.\n")}});
    EXPECT_EQ(outcome(run(vendor, three_tokens())), "text: Hei.");
    const auto received = server.received();
    // Stops the test unless there is exactly one post, since the reference below would otherwise
    // point at nothing.
    ASSERT_EQ(received.size(), 1u);
    const auto& request = received[0].received;
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, vendor == Vendor::Google
                                  ? "/v1/projects/acme-ai/locations/eu/publishers/google/models/gemini-3.5-flash:generateContent"
                                  : "/openai/v1/chat/completions");
    EXPECT_EQ(request.headers.at("authorization"), "Bearer t1");
    EXPECT_EQ(request.headers.at("content-type"), "application/json");
    EXPECT_EQ(request.body, compact(body_of(vendor)));
  }
}

// The fake answers for Google's host with a certificate made out to another name. The connection
// has to fail before the request is sent, so the scripted answer is never used and the user sees
// the same sentence as for a network failure.
TEST_F(Generate, RefusesACertificateForAnotherHost) {
  AiRestServer server(google::rest::kHost, "other.example.test");
  server.script({{200, answer_of(Vendor::Google, "never")}});
  EXPECT_EQ(outcome(run(Vendor::Google, three_tokens())), "Google could not be reached");
  EXPECT_TRUE(server.received().empty());
}

// A line break inside the token would end the authorization header and start another one. The call
// must end without a post, and it is reported as if the service could not be reached.
TEST_F(Generate, ATokenThatWouldBreakTheHeaderIsNeverSent) {
  AiRestServer server(kAzureHost);
  auto tokens = std::make_shared<fakes::token_source::FakeBroker>();
  tokens->script_ai({Issued{"t1\r\nX-Injected: 1", "ann@acme.test", 4}});
  EXPECT_EQ(outcome(run(Vendor::Azure, tokens)), "Azure could not be reached");
  EXPECT_TRUE(server.received().empty());
}

}  // namespace
}  // namespace ai::rest
