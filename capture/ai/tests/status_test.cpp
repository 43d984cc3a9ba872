/*
 * Runs status_of over a table of sign-in statuses and vendor setups, then fixes the JSON form of
 * its answer. The setup is handed over as a callback, not a value, so a row can check both the
 * answer and whether the setup was asked for at all. Statuses that settle the answer by themselves
 * must leave the callback alone.
 */
#include "capture/ai/commands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ai::commands {
namespace {

using Kind = login::status::Status::Kind;

// With voice false the host is still set, so the missing voice endpoint alone makes the signed-in
// row fail.
provider::Vendor azure_vendor(bool voice) {
  azure::Config config;
  config.host = "acme.services.ai.azure.com";
  if (voice) config.voice_live_endpoint = "wss://acme.services.ai.azure.com/voice-live/realtime";
  return config;
}

struct Row {
  std::string name;
  Kind status;
  AiState::VendorOrError setup;
  AiStatus expected;
  // Whether status_of should call the setup callback: true for Unavailable and SignedIn, false for
  // the other statuses in the table.
  bool reads_setup;
};

TEST(AiStatus, DecidesByTheSignInStatus) {
  const auto bad = config::ConfigError::invalid("no vendor");
  const std::string sign_in = "Sign in in Settings to use AI";
  // The expected values are ready, reason and account. The same faulty setup gives the sign-in
  // sentence under Unavailable but its own reason under SignedIn.
  const std::vector<Row> rows = {
      {"unavailable, hosted", Kind::Unavailable, zemly::Config{"https://live.zemly.io", {}}, {true, {}, true}, true},
      {"unavailable, google", Kind::Unavailable, google::Config{"p"}, {false, sign_in, false}, true},
      {"unavailable, setup error", Kind::Unavailable, bad, {false, sign_in, false}, true},
      {"signed in, setup error", Kind::SignedIn, bad, {false, bad.reason(), false}, true},
      {"signed in, hosted", Kind::SignedIn, zemly::Config{"https://live.zemly.io", {}},
       {false, "ai.json: a Zemly account has no sign-in. Import the setup file again", false}, true},
      {"signed in, google", Kind::SignedIn, google::Config{"p"}, {true, {}, false}, true},
      {"signed in, azure with voice", Kind::SignedIn, azure_vendor(true), {true, {}, false}, true},
      {"signed in, azure without voice", Kind::SignedIn, azure_vendor(false),
       {false, "ai.json: no Azure voice endpoint (voiceLive.endpoint). Fix it, then restart Zemly", false}, true},
      {"signed out", Kind::SignedOut, google::Config{"p"}, {false, sign_in, false}, false},
      {"loading", Kind::Loading, google::Config{"p"}, {false, sign_in, false}, false},
      {"signing in", Kind::SigningIn, google::Config{"p"}, {false, sign_in, false}, false},
      {"needs sign-in", Kind::NeedsSignIn, google::Config{"p"}, {false, sign_in, false}, false},
      {"keyring locked", Kind::Locked, google::Config{"p"},
       {false, "Unlock the keyring, then start Zemly again to use AI", false}, false},
  };
  for (const auto& row : rows) {
    // Declared inside the loop, so a read in one row cannot count for the next.
    bool read = false;
    const auto got = status_of({row.status, "", "", ""}, [&] {
      read = true;
      return row.setup;
    });
    EXPECT_EQ(got, row.expected) << row.name;
    EXPECT_EQ(read, row.reads_setup) << row.name;
  }
}

TEST(AiStatus, AnswersReadyReasonAndAccount) {
  // A missing reason is written as null, not left out, and comparing whole strings fixes the key
  // order too.
  EXPECT_EQ(AiStatus({true, std::nullopt, true}).to_json().dump(), R"({"ready":true,"reason":null,"account":true})");
  EXPECT_EQ(AiStatus({false, "x", false}).to_json().dump(), R"({"ready":false,"reason":"x","account":false})");
}

}  // namespace
}  // namespace ai::commands
