// zemly-fakes FOLDER: the fake identity provider and the fake realtime server of Google's live
// transcription (under its real host name, with a certificate of a CA made for this run), for a
// test that drives the application or the web UI from outside.
//
// It writes the CA's certificate to FOLDER/ca.pem and prints one JSON line:
//   {"identityOrigin": "http://127.0.0.1:…", "env": {"ZEMLY_TEST_CA": …, "ZEMLY_TEST_HOSTS": …,
//    "ZEMLY_TEST_IDENTITY_ORIGIN": …}}
// (`env` is what a test build of the application needs to use the fakes). Then it reads one JSON
// request a line and answers each with one JSON line:
//   {"claims": {...}}                 the ID tokens' claims from now on           -> {}
//   {"final": {"connection": N, "text": "…"}}  a final caption on live session N  -> {}
//   {"blankFinals": true}             live sessions opened from now on answer the audio they are
//                                     sent with empty finals, heard without words (false: with
//                                     its caption, as at the start)  -> {}
//   {"stopReading": {"connection": N}}  live session N reads nothing more and answers nothing, its
//                                     connection left open, as one on a network where nothing flows  -> {}
//   {"outage": true}                  the live sessions open now are cut (TCP closed, no close frame)
//                                     and new connects are refused, until {"outage": false}  -> {}
//   {"state": null}  -> {"authorizations", "tokenRequests", "connections", "ended" (the live sessions
//                        that have ended), "samples",
//                        "samplesBy": [the samples each live session received, in opening order],
//                        "liveAuthorizations": [the live upgrades' Authorization headers]}
// Anything else answers {"error": "…"}. The program ends when its input closes.

#include "testing/fakes/identity_provider/identity_provider.h"
#include "testing/fakes/realtime/realtime_server.h"
#include "testing/fakes/tls/test_ca.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

namespace {

using nlohmann::json;

constexpr char kLiveHost[] = "eu-aiplatform.googleapis.com";

struct Fakes {
  fakes::identity_provider::IdentityProvider identity;
  fakes::tls::TestCa ca;
  fakes::realtime::RealtimeServer live{fakes::realtime::Vendor::Google, ca.issue(kLiveHost)};
};

json state_of(const Fakes& fakes) {
  json upgrades = json::array();
  for (const auto& upgrade : fakes.live.upgrades()) upgrades.push_back(upgrade.authorization);
  std::size_t ended = 0;
  json samples_by = json::array();
  for (std::size_t index = 0; index < fakes.live.connections(); ++index) {
    ended += fakes.live.ended(index) ? 1 : 0;
    samples_by.push_back(fakes.live.samples_received(index));
  }
  return {{"authorizations", fakes.identity.authorizations()},
          {"tokenRequests", fakes.identity.token_requests()},
          {"connections", fakes.live.connections()},
          {"ended", ended},
          {"samples", fakes.live.samples_received()},
          {"samplesBy", samples_by},
          {"liveAuthorizations", upgrades}};
}

json answer(Fakes& fakes, const json& request) {
  if (!request.is_object() || request.size() != 1) {
    return {{"error", "one request a line: claims, final, blankFinals, stopReading, outage or state"}};
  }
  if (auto claims = request.find("claims"); claims != request.end()) {
    fakes.identity.set_claims(*claims, true);
    return json::object();
  }
  if (auto final = request.find("final"); final != request.end()) {
    const auto connection = final->value("connection", std::size_t{0});
    if (connection >= fakes.live.connections()) return {{"error", "no live session " + std::to_string(connection)}};
    const json frame{{"serverContent", {{"inputTranscription", {{"text", final->value("text", "")}}}}}};
    fakes.live.send(connection, frame.dump());
    return json::object();
  }
  if (auto stop = request.find("stopReading"); stop != request.end()) {
    const auto connection = stop->value("connection", std::size_t{0});
    if (connection >= fakes.live.connections()) return {{"error", "no live session " + std::to_string(connection)}};
    fakes.live.stop_reading(connection);
    return json::object();
  }
  if (auto outage = request.find("outage"); outage != request.end()) {
    if (!outage->is_boolean()) return {{"error", "outage: true or false"}};
    fakes.live.set_outage(outage->get<bool>());
    if (outage->get<bool>()) {
      for (std::size_t index = 0; index < fakes.live.connections(); ++index) {
        if (!fakes.live.ended(index)) fakes.live.drop(index);
      }
    }
    return json::object();
  }
  if (auto blank = request.find("blankFinals"); blank != request.end()) {
    if (!blank->is_boolean()) return {{"error", "blankFinals: true or false"}};
    fakes.live.set_blank_finals(blank->get<bool>());
    return json::object();
  }
  if (request.contains("state")) return state_of(fakes);
  return {{"error", "unknown request " + request.begin().key()}};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: zemly-fakes FOLDER\n";
    return 2;
  }
  const std::filesystem::path ca_file = std::filesystem::path(argv[1]) / "ca.pem";
  Fakes fakes;
  std::ofstream(ca_file) << fakes.ca.cert_pem();

  json env = json::object();
  for (const std::string& entry : fakes::tls::environment(ca_file, {{kLiveHost, 443, fakes.live.port()}})) {
    const auto equals = entry.find('=');
    env[entry.substr(0, equals)] = entry.substr(equals + 1);
  }
  env["ZEMLY_TEST_IDENTITY_ORIGIN"] = fakes.identity.origin();
  std::cout << json{{"identityOrigin", fakes.identity.origin()}, {"env", env}}.dump() << std::endl;

  for (std::string line; std::getline(std::cin, line);) {
    const json request = json::parse(line, nullptr, false);
    std::cout << (request.is_discarded() ? json{{"error", "not JSON"}} : answer(fakes, request)).dump() << std::endl;
  }
  return 0;
}
