/*
 * Runs the two one-shot AI commands from the web UI's request to its answer. The router's table
 * leads to answer(), which reads the request, looks up the setup and calls the command with the
 * real transport and tokens. The command checks its input, chooses the vendor, builds the prompt
 * and hands it to that vendor's generator. The result comes back through one `done` callback,
 * which shapes it for the web UI, and failures take the same way as an AiError.
 */
#include "capture/ai/summarize.h"

#include "capture/ai/rest/azure_rest.h"
#include "capture/ai/rest/google_rest.h"

#include "capture/login/state.h"
#include "capture/router/args.h"
#include "capture/router/runtime.h"

#include "webshell/app.h"

namespace ai::commands {
namespace {

using nlohmann::json;

AiError message(std::string text) { return AiError{AiError::Message{std::move(text)}}; }

// The settings of a company vendor the setup names, or the error that ends the call before the AI
// is asked (the hosted account, an Azure setup without a chat model).
struct Company {
  // One of the two pointers is set, and it points into the vendor given to company(), so that
  // vendor has to outlive this struct.
  const google::Config* google = nullptr;
  const azure::Config* azure = nullptr;
  // The Azure chat model's deployment; empty for Google.
  std::string deployment;
};

// Tries the company vendors in turn; whatever is neither Google nor Azure is the hosted account,
// which makes no call from here. The Azure chat model is optional in the setup, so it is checked
// before any token is fetched.
common::Result<Company, AiError> company(const provider::Vendor& vendor) {
  if (const auto* google = std::get_if<google::Config>(&vendor)) return Company{google, nullptr, {}};
  if (const auto* azure = std::get_if<azure::Config>(&vendor)) {
    if (!azure->chat_deployment) return common::err(AiError{AiError::Azure{azure::NoChatModel{}}});
    return Company{nullptr, azure, *azure->chat_deployment};
  }
  return common::err(provider::zemly_no_call());
}

// The request bodies of one call, by vendor.
struct Bodies {
  // Builders instead of finished bodies, so just the chosen vendor's body is made and a large
  // picture is not put into JSON twice.
  std::function<json(const std::string& instruction)> google;
  std::function<json(const std::string& deployment, const std::string& instruction)> azure;
};

// Calls the matching builder before the generator starts, so what the builders refer to has to
// live until this returns and no longer.
void ask(const Company& chosen, std::chrono::nanoseconds budget, const prompts::Pair& prompt, const Bodies& bodies,
         const Vendors& vendors, ai::rest::Done done) {
  if (chosen.google) {
    return google::rest::generate(budget, vendors.transport, vendors.tokens, chosen.google->project,
                                  bodies.google(prompt.instruction), std::move(done));
  }
  azure::rest::generate(budget, vendors.transport, vendors.tokens, *chosen.azure, chosen.deployment,
                        bodies.azure(chosen.deployment, prompt.instruction), std::move(done));
}

// Reads the request, runs the command with the application's vendors, and answers the web UI.
template <class Request>
void answer(router::Call call, webshell::Reply reply, common::Result<Request> (*read)(const json&),
            void (*command)(const AiState::VendorOrError&, const Request&, const Vendors&, ai::rest::Done),
            std::function<json(std::string)> shape) {
  // The arguments let a repeated key through (the last one wins); a request names each key once.
  common::Result<Request> request = common::err(std::string("a key is repeated"));
  // `request` starts out as the error for a repeated key and is replaced by the reader's result
  // when no key repeats. The raw body is checked because the parsed arguments no longer show the
  // repetition.
  if (!router::args::repeats_a_key(call.request.body)) request = read(call.args.value("req"));
  if (!request) {
    const std::string name(call.request.command);
    // Gives, for example: invalid args `req` for command `ai_summarize`: missing field `lines`.
    return reply(webshell::Error{"invalid args `req` for command `" + name + "`: " + request.error()});
  }
  const webshell::App& app = *call.context.app;
  const auto setup = app.state<AiState>().vendor(app);
  // Shared pointers, because a call that pauses before a retry goes on after this function has
  // returned.
  const Vendors vendors{std::make_shared<google::rest::HttpTransport>(*call.context.runtime),
                        std::make_shared<login::access::AppBroker>(app.state<login::LoginState>())};
  // The callback owns the reply, so the web UI can be answered from whichever thread finishes the
  // call. `shape` is applied to a success alone; an error goes out as its message.
  command(setup, *request, vendors, [reply = std::move(reply), shape = std::move(shape)](ai::rest::Generated text) {
    if (!text) return reply(webshell::Error{text.error().message()});
    reply(shape(std::move(*text)));
  });
}

}  // namespace

void summarize(const AiState::VendorOrError& setup, const SummaryRequest& request, const Vendors& vendors,
               ai::rest::Done done) {
  if (const auto* error = std::get_if<config::ConfigError>(&setup)) return done(common::err(AiError{AiError::Config{*error}}));
  // Comes after the setup error but before the choice of vendor, so a meeting without text gives
  // an empty summary even where no AI call would be possible.
  if (prompts::lines_with_text(request.lines).empty()) return done(std::string());
  auto chosen = company(std::get<provider::Vendor>(setup));
  if (!chosen) return done(common::err(std::move(chosen.error())));

  const auto prompt = prompts::summary(request);
  // The lambdas refer to the local prompt, which works because ask() calls them before it returns.
  const Bodies bodies{
      [&](const std::string& instruction) { return google::rest::text_body(instruction, prompt.request); },
      [&](const std::string& deployment, const std::string& instruction) {
        return azure::rest::text_body(deployment, instruction, prompt.request);
      }};
  ask(*chosen, kSummaryBudget, prompt, bodies, vendors, std::move(done));
}

void describe_image(const AiState::VendorOrError& setup, const DescribeRequest& request, const Vendors& vendors,
                    ai::rest::Done done) {
  if (const auto* error = std::get_if<config::ConfigError>(&setup)) return done(common::err(AiError{AiError::Config{*error}}));
  if (request.image_base64.empty()) return done(common::err(message("There is no image to describe")));
  // The limit counts Base64 characters: 819,200 of them decode to at most 614,400 bytes. A text of
  // exactly that length still passes.
  if (request.image_base64.size() > kMaxImageBase64) return done(common::err(message("The photo is too large")));
  if (request.mime != "image/png" && request.mime != "image/jpeg") {
    return done(common::err(message("That kind of file cannot be described")));
  }
  auto chosen = company(std::get<provider::Vendor>(setup));
  if (!chosen) return done(common::err(std::move(chosen.error())));

  const auto prompt = prompts::describe(request);
  // The kind chooses both the prompt, inside describe(), and the shape of the body, so the two
  // have to be taken from the same request.
  const bool screenshot = request.kind == DescribeKind::Screenshot;
  const auto& image = request.image_base64;
  const auto& mime = request.mime;
  const Bodies bodies{
      [&](const std::string& instruction) {
        return screenshot ? google::rest::screenshot_body(instruction, mime, image, prompt.request)
                          : google::rest::image_body(instruction, mime, image, prompt.request);
      },
      [&](const std::string& deployment, const std::string& instruction) {
        return screenshot ? azure::rest::screenshot_body(deployment, instruction, mime, image, prompt.request)
                          : azure::rest::image_body(deployment, instruction, mime, image, prompt.request);
      }};
  ask(*chosen, kImageBudget, prompt, bodies, vendors, std::move(done));
}

std::vector<router::Command> rest_table() {
  using router::args::ArgType;
  // Both commands may block, since posts and token fetches hold their thread. The description also
  // takes its request as an array of values; the summary takes an object.
  return {
      {"ai_summarize", {{"req", ArgType::RequestObject}}, router::Runs::Blocking, router::Windows::Any,
       [](router::Call call, webshell::Reply reply) {
         answer<SummaryRequest>(std::move(call), std::move(reply), read_summary_request, summarize,
                                [](std::string text) { return json(std::move(text)); });
       }},
      {"ai_describe_image", {{"req", ArgType::RequestValues}}, router::Runs::Blocking, router::Windows::Any,
       [](router::Call call, webshell::Reply reply) {
         // The web UI gets an object with a `text` key here, where the summary is a bare string.
         answer<DescribeRequest>(std::move(call), std::move(reply), read_describe_request, describe_image,
                                 [](std::string text) { return json{{"text", std::move(text)}}; });
       }},
  };
}

}  // namespace ai::commands
