/*
 * Carries the page's start, audio and stop calls to the live transcription kept in AiState and
 * turns the outcomes into JSON replies. A start checks its arguments, then hands the slot a
 * callback that dials the vendor, spawns the owner with the open sockets and returns the handle.
 * Audio calls then push decoded parcels into the same slot, until a stop call or the end of the
 * main window's page stops it. Failures travel as Result values and become refusal texts in the
 * command handlers.
 */
#include "capture/ai/live_commands.h"

#include "capture/ai/state.h"
#include "capture/ai/live/live_vendor.h"
#include "capture/login/state.h"
#include "capture/router/args.h"

#include "common/json_strict.h"

#include <cmath>
#include <future>
#include <variant>

namespace ai::commands {
namespace {

using nlohmann::json;
using live_owner::LegRequest;

constexpr char kStart[] = "ai_live_start";

common::Err<std::string> bad_request(const std::string& reason) {
  return common::err("invalid args `req` for command `" + std::string(kStart) + "`: " + reason);
}

// The "req" of a start: {"legs": [{"leg": "you" | "them", "lang": text}, ...]}; other keys are ignored.
common::Result<std::vector<LegRequest>> start_request(const json& req, std::string_view body) {
  // A start names its sides once.
  if (router::args::repeats_a_key(body)) return bad_request("a key is repeated");
  // On a `req` that is not an object, find also gives end(), so that case is answered as a missing
  // `legs`.
  auto legs = req.find("legs");
  if (legs == req.end()) return bad_request("missing field `legs`");
  if (!legs->is_array()) return bad_request("invalid type: expected an array of sides");
  std::vector<LegRequest> requests;
  for (const json& item : *legs) {
    if (!item.is_object()) return bad_request("invalid type: expected a side {\"leg\", \"lang\"}");
    auto leg = item.find("leg");
    auto lang = item.find("lang");
    if (leg == item.end()) return bad_request("missing field `leg`");
    if (lang == item.end()) return bad_request("missing field `lang`");
    // A `leg` that is not a string takes the same path as an unknown name: 7 is refused as
    // "unknown variant 7".
    std::optional<live::Leg> named = leg->is_string() ? live::leg_named(leg->get<std::string>()) : std::nullopt;
    if (!named) return bad_request("unknown variant " + leg->dump() + ", expected `you` or `them`");
    if (!lang->is_string()) return bad_request("invalid type: expected a string for `lang`");
    requests.push_back({*named, lang->get<std::string>()});
  }
  // An empty list or a side named twice still passes here; open() refuses those through
  // one_or_two_sides.
  return requests;
}

// True for [you], [them] and both in either order; false for [], [you, you] and anything longer.
bool one_or_two_sides(const std::vector<LegRequest>& legs) {
  return legs.size() == 1 || (legs.size() == 2 && legs[0].leg != legs[1].leg);
}

// Opens every leg's session at once; the first failure in request order, with the sessions that did
// open closed (dropped).
common::Result<std::vector<live_socket::Opened>, AiError> open_all(const live_vendor::Vendor& vendor,
                                                                   const std::vector<LegRequest>& legs,
                                                                   const LiveOutside& outside) {
  // The tasks borrow `vendor` and `outside` by reference, so none may outlive this function. The
  // futures of std::async ensure it: each is waited for below, and its destructor waits too if an
  // exception leaves early. The language is copied into its task.
  std::vector<std::future<live_open::Opening>> opening;
  for (const LegRequest& leg : legs) {
    opening.push_back(std::async(std::launch::async, [&vendor, &outside, lang = leg.lang] {
      return vendor.open(*outside.dial, *outside.tokens, lang, {});
    }));
  }
  // Collects every result before looking at any, so a failed leg does not cut the others short. As
  // the legs open side by side, openings of 1 s and 3 s take about 3 s together.
  std::vector<live_open::Opening> results;
  for (auto& future : opening) results.push_back(future.get());
  std::vector<live_socket::Opened> opened;
  for (live_open::Opening& result : results) {
    if (auto* error = std::get_if<AiError>(&result)) return common::err(std::move(*error));
    opened.push_back(std::move(std::get<live_socket::Opened>(result)));
  }
  return opened;
}

// The open step of a start, after the running transcription was stopped.
common::Result<live::Active, AiError> open(const webshell::App& app, const provider::Vendor& chosen,
                                           std::vector<LegRequest> legs, const LiveOutside& outside) {
  if (std::holds_alternative<zemly::Config>(chosen)) {
    return common::err(AiError{AiError::Message{"A Zemly account does its AI on the account's server"}});
  }
  // Filled in by the branch that matches the configuration. In the last branch std::get throws for
  // anything but a google::Config, so a further kind of provider needs its own branch before it.
  live_vendor::Vendor vendor;
  if (const auto* azure = std::get_if<azure::Config>(&chosen)) {
    if (!azure->voice_live_endpoint) {
      return common::err(AiError{AiError::Config{config::ConfigError::invalid("no Azure voice endpoint (voiceLive.endpoint)")}});
    }
    vendor = live_vendor::azure(*azure, outside.open_limits);
  } else {
    vendor = live_vendor::google(std::get<google::Config>(chosen), outside.open_limits);
  }
  // The checks that need no connection come before open_all, so a request refused here has dialled
  // nothing.
  if (!one_or_two_sides(legs)) return common::err(AiError{AiError::Message{"Live text needs one or two sides, each once"}});
  if (std::optional<AiError> refusal = vendor.token_refusal(*outside.tokens)) return common::err(std::move(*refusal));

  auto opened = open_all(vendor, legs, outside);
  if (!opened) return common::err(std::move(opened).error());

  // The sides are copied out first because `legs` is moved into the owner's Setup below.
  std::vector<live::Leg> sides;
  for (const LegRequest& leg : legs) sides.push_back(leg.leg);
  auto [handle, end] = live::channel(sides);
  // Taken before `handle` is moved into the result; the login listener keeps its own copy and so
  // does not depend on where the handle goes.
  auto control = handle.controller();
  live_owner::spawn(
      live_owner::Setup{std::move(vendor), outside.dial, outside.tokens, std::move(legs), outside.emit, outside.trace,
                        outside.clock},
      std::move(end), std::move(*opened));
  // The listener only sends on the owner's unbounded inbox: it never waits.
  webshell::ListenerId id = app.listen("login:status", [control](const webshell::Event& event) {
    if (is_signed_in(event.payload)) control(live::Control::Kind::SignedIn);
  });
  // The second member undoes the listen above. It holds its own copy of the application object and
  // the listener's id, so it can run after this function has returned.
  return live::Active{std::move(handle), [app, id] { app.unlisten(id); }};
}

webshell::Error refusal(std::string text) { return webshell::Error{json(std::move(text))}; }

// The arguments and the vendor's configuration are checked before the slot is touched, so a
// malformed request or unreadable configuration leaves a running transcription alone. The callback
// moves `legs` away and therefore can serve for one call only.
void live_start(const router::Call& call, const webshell::Reply& reply, const Outside& outside) {
  const webshell::App& app = *call.context.app;
  auto legs = start_request(call.args.value("req"), call.request.body);
  if (!legs) return reply(refusal(legs.error()));
  AiState& ai = app.state<AiState>();
  AiState::VendorOrError chosen = ai.vendor(app);
  if (auto* error = std::get_if<config::ConfigError>(&chosen)) return reply(refusal(error->reason()));
  LiveOutside out = outside(app);
  auto started = ai.live.start([&] { return open(app, std::get<provider::Vendor>(chosen), std::move(*legs), out); });
  if (!started) {
    // The trace gets the error's own message, while the page may get advice in its place.
    out.trace("start failed: " + started.error().message());
    return reply(refusal(live_start_message(started.error())));
  }
  reply(json(nullptr));
}

// The header's value when it is printable ASCII or tabs only.
std::optional<std::string_view> leg_header(const webshell::Request& request) {
  auto found = request.headers.find("leg");
  if (found == request.headers.end()) return std::nullopt;
  for (char c : found->second) {
    // Holds whether char is signed or not: a byte above 127 is either negative, and so below 32,
    // or greater than 126.
    if (c != '\t' && (c < 32 || c > 126)) return std::nullopt;
  }
  // A view into the request's own header, valid only as long as the request.
  return found->second;
}

// The whole body is checked and decoded before the first push, so a bad length hands over nothing.
// The first push that fails ends the call with its text; the parcels before it have been handed
// over by then.
void live_audio(const router::Call& call, const webshell::Reply& reply) {
  if (!call.request.raw) return reply(refusal("Live audio goes as raw bytes"));
  auto args = live_audio_args(leg_header(call.request), call.request.body);
  if (!args) return reply(refusal(args.error()));
  auto& slot = call.context.app->state<AiState>().live;
  for (auto& parcel : args->second) {
    auto pushed = slot.push(args->first, std::move(parcel));
    if (!pushed) return reply(refusal(pushed.error()));
  }
  reply(json(nullptr));
}

}  // namespace

// The limits for opening are not listed and so keep the default of LiveOutside.
LiveOutside app_outside(const webshell::App& app) {
  return LiveOutside{
      std::make_shared<login::access::AppBroker>(app.state<login::LoginState>()),
      std::make_shared<live_socket::SocketDial>(),
      std::make_shared<AppEmit>(app),
      live::stderr_tracer(),
      std::make_shared<live_owner::SteadyClock>(),
  };
}

void AppEmit::emit(const live::LiveEvent& event) { app_.emit_text_to("main", "ai:live", event.json()); }

common::Result<std::pair<live::Leg, std::vector<live::Parcel>>> live_audio_args(std::optional<std::string_view> header,
                                                                                std::string_view body) {
  // A missing header, an unprintable one and an unknown name all end in the same refusal.
  std::optional<live::Leg> leg = header ? live::leg_named(*header) : std::nullopt;
  if (!leg) return common::err("Live audio needs a leg header, you or them");
  constexpr std::size_t kBytes = 3200;  // 100 ms of 16 kHz 16-bit mono
  // The remainder is tested before the count, so the division is exact: 6400 bytes are 2 parcels,
  // 160000 are the most allowed (50), 163200 would be 51 and are refused, as are 5000, which leave
  // 1800 over.
  if (body.empty() || body.size() % kBytes != 0 || body.size() / kBytes > kLiveAudioMostParcels) {
    return common::err("Live audio must be whole 100 ms parcels of 16 kHz 16-bit sound, at most 5 s");
  }
  std::vector<live::Parcel> parcels;
  parcels.reserve(body.size() / kBytes);
  for (std::size_t at = 0; at < body.size(); at += kBytes) {
    live::Parcel samples(kBytes / 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
      // The cast to an unsigned byte prevents sign extension: where char is signed, a low byte of
      // 0xFF would become -1 and set every higher bit in the OR below.
      auto low = static_cast<std::uint8_t>(body[at + 2 * i]);
      auto high = static_cast<std::uint8_t>(body[at + 2 * i + 1]);
      // Samples are little-endian whatever the machine: bytes 0x34 0x12 give 0x1234, or 4660, and
      // 0xFF 0xFF give 65535, which becomes -1.
      samples[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(low | (high << 8)));
    }
    parcels.push_back(std::move(samples));
  }
  return std::pair{*leg, std::move(parcels)};
}

// Sorts errors by what the user can do: try again, or ask the IT contact. The choice is made by
// type at compile time, so a new kind of error falls to the last branch and shows its own message
// until it is listed.
std::string live_start_message(const AiError& error) {
  constexpr char kGoogleBusy[] = "Google could not take the meeting right now. Try Start again.";
  constexpr char kGoogleSetup[] = "Your company's Google setup does not let Zemly use AI. Ask your IT contact.";
  constexpr char kAzureSetup[] = "Your company's Azure setup does not let Zemly use AI. Ask your IT contact.";
  constexpr char kAzureBusy[] = "Azure could not take the meeting right now. Try Start again.";
  return std::visit(
      [&](const auto& e) -> std::string {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, AiError::GoogleLiveRefused> || std::is_same_v<T, AiError::GoogleStatus> ||
                      std::is_same_v<T, AiError::GoogleTimeout> || std::is_same_v<T, AiError::GoogleUnreachable>) {
          return kGoogleBusy;
        } else if constexpr (std::is_same_v<T, AiError::NoVertexAccess> || std::is_same_v<T, AiError::ModelNotServed> ||
                             std::is_same_v<T, AiError::LiveModelNotServed>) {
          return kGoogleSetup;
        } else if constexpr (std::is_same_v<T, AiError::Azure>) {
          // Azure's errors share one outer type, so the kind is read from the inner variant at run
          // time; those in neither group keep their own message.
          if (std::holds_alternative<azure::NoAccess>(e.error) || std::holds_alternative<azure::ChatModelMissing>(e.error) ||
              std::holds_alternative<azure::NoVoiceService>(e.error)) {
            return kAzureSetup;
          }
          if (std::holds_alternative<azure::Status>(e.error) || std::holds_alternative<azure::LiveRefused>(e.error)) {
            return kAzureBusy;
          }
          return error.message();
        } else {
          return error.message();
        }
      },
      error.error);
}

// Builds four objects keyed by side name. A side without a tally is absent from all four rather
// than zero.
nlohmann::json stop_answer(const std::optional<live::NotTranscribed>& unsent) {
  if (!unsent) return nullptr;
  json seconds = json::object();
  json late = json::object();
  json longest = json::object();
  json held_up = json::object();
  // Tenths of a second: the sound goes in 100 ms parcels.
  auto tenths = [](double value) { return std::round(value * 10) / 10; };
  // Seconds are rounded, so 0.26 is sent as 0.3; the caption count goes as it is.
  for (const live::SideTally& side : *unsent) {
    const std::string leg(live::name(side.leg));
    seconds[leg] = tenths(side.not_transcribed_seconds);
    late[leg] = side.late_captions;
    longest[leg] = tenths(side.longest_late_seconds);
    held_up[leg] = tenths(side.held_up_seconds);
  }
  // nlohmann::json turns a braced list of pairs that each start with a string into an object, not
  // an array.
  return json{{"notTranscribedSeconds", std::move(seconds)}, {"lateCaptions", std::move(late)},
              {"longestLateSeconds", std::move(longest)}, {"heldUpSeconds", std::move(held_up)}};
}

// Anything unexpected counts as not signed in: text that does not parse, a bare "signedIn" string,
// or a status that is not a string. {"status": "signedIn"} gives true.
bool is_signed_in(std::string_view payload) {
  auto parsed = common::json_strict::parse(payload, {.allow_duplicate_keys = true});
  const auto* value = std::get_if<json>(&parsed);
  if (value == nullptr || !value->is_object()) return false;
  auto status = value->find("status");
  return status != value->end() && status->is_string() && *status == "signedIn";
}

void on_window_event(const webshell::App& app, const webshell::WindowEvent& event, router::runtime::Runtime& runtime) {
  if (event.window != "main" || event.kind != webshell::WindowEvent::Kind::PageEnded) return;
  // The task may run after this handler has returned, so it captures the application object by
  // value. The tally that stop returns is dropped, as the page it would go to has ended.
  runtime.spawn_blocking([app] { app.state<AiState>().live.stop(); });
}

// The start handler keeps its own copy of `outside` and calls it anew for each start that gets
// past the argument and vendor checks.
std::vector<router::Command> live_table(Outside outside) {
  using router::args::ArgType;
  return {
      // Start and stop wait on the network and on the old owner's end: the blocking pool.
      {"ai_live_start", {{"req", ArgType::RequestObject}}, router::Runs::Blocking, router::Windows::Any,
       [outside](router::Call call, webshell::Reply reply) { live_start(call, reply, outside); }},
      // A raw body of PCM with the side in the header "leg".
      {"ai_live_audio", {}, router::Runs::Task, router::Windows::Any,
       [](router::Call call, webshell::Reply reply) { live_audio(call, reply); }},
      {"ai_live_stop", {}, router::Runs::Blocking, router::Windows::Any,
       [](router::Call call, webshell::Reply reply) { reply(stop_answer(call.context.app->state<AiState>().live.stop())); }},
  };
}

}  // namespace ai::commands
