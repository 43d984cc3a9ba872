/*
 * Pins the results of parse, parse_sign_in_choice, import_key and host_name_ok on literal texts,
 * without touching the disk. Refusals of parse sit in tables of name, text and expected sentence,
 * which a loop runs through error_text; accepted files are unpacked with std::get and compared
 * field by field. azure_file and google_file wrap a fragment in an otherwise valid setup, so that
 * the fragment alone decides the result. The expected sentences are spelled out here, so a change
 * of wording in the parser has to be made in these tables too.
 */
#include "capture/ai_setup/config.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ai::config {
namespace {

// Written out in full instead of being built from the constants in azure.h, so a change to the
// suffix or the scope there makes these tests fail.
const std::string kEndpoint = "https://acme.services.ai.azure.com";
const std::string kScope = "https://cognitiveservices.azure.com/.default";

// `azure_extra` lands inside the azure block after the region, `top_extra` after that block is
// closed. Both are raw JSON and have to begin with a comma when not empty.
std::string azure_file(const std::string& azure_extra, const std::string& top_extra = "") {
  return R"({"vendor":"azure","azure":{"endpoint":")" + kEndpoint + R"(","scope":")" + kScope +
         R"(","region":"swedencentral")" + azure_extra + "}" + top_extra + "}";
}

// Here the caller gives the whole google block, braces included, since the project itself is under
// test. `top_extra` begins with a comma, as in azure_file.
std::string google_file(const std::string& google_block, const std::string& top_extra = "") {
  return R"({"vendor":"google","google":)" + google_block + top_extra + "}";
}

// A text that parses gives "<parsed>", which equals no expected sentence, so a wrongly accepted
// file shows up as a plain mismatch under its case name.
std::string error_text(const Parsed& parsed) {
  const auto* error = std::get_if<ConfigError>(&parsed);
  if (!error) return "<parsed>";
  return error->reason();
}

// Repeats the frame of ConfigError::reason. The no-project sentence has no such frame, so the
// cases for it give their text in full.
std::string framed(const std::string& text) { return "ai.json: " + text + ". Fix it, then restart Zemly"; }

struct Refusal {
  std::string name;
  std::string text;
  std::string reason;  // the whole sentence for the user
};

// parse stops at the first fault, so a case needs valid values only up to the one it tests: the
// endpoint cases leave out scope and region, while the region case has to carry a good endpoint
// and scope.
TEST(AiConfigParse, RefusesEachFaultWithItsText) {
  const std::string endpoint_text = framed("the Azure endpoint must be https://<name>.services.ai.azure.com");
  // Stops right after `"container":`, so each use below adds a JSON value with its own quotes and
  // then the closing brace.
  const std::string storage = R"(,"meetingStorage":{"vendor":"azure","account":"acme01","container":)";
  // Several cases sit one step past a limit: a name of 65 characters where 64 are allowed, a
  // project of 101 where 100 are, and a voice address that differs by a single final slash.
  const std::vector<Refusal> cases = {
      {"not json", "{", framed("not valid JSON")},
      {"top level array", "[1]", framed("no vendor")},
      {"vendor number", R"({"vendor":1})", framed("no vendor")},
      {"unknown vendor", R"({"vendor":"aws"})", framed("unknown vendor")},
      {"no azure block", R"({"vendor":"azure"})", framed("no azure block")},
      {"endpoint trailing slash",
       R"({"vendor":"azure","azure":{"endpoint":"https://acme.services.ai.azure.com/"}})", endpoint_text},
      {"endpoint upper case", R"({"vendor":"azure","azure":{"endpoint":"https://Acme.services.ai.azure.com"}})",
       endpoint_text},
      {"endpoint name of 65", R"({"vendor":"azure","azure":{"endpoint":"https://)" + std::string(65, 'a') +
                                  R"(.services.ai.azure.com"}})",
       endpoint_text},
      {"endpoint no name", R"({"vendor":"azure","azure":{"endpoint":"https://.services.ai.azure.com"}})",
       endpoint_text},
      {"scope", R"({"vendor":"azure","azure":{"endpoint":")" + kEndpoint + R"(","scope":"x"}})",
       framed("the Azure scope must be https://cognitiveservices.azure.com/.default")},
      {"region", R"({"vendor":"azure","azure":{"endpoint":")" + kEndpoint + R"(","scope":")" + kScope +
                     R"(","region":"westeurope"}})",
       framed("only the swedencentral region is supported")},
      {"chat name", azure_file(R"(,"deployments":{"chat":"gpt 4"})"),
       framed("the chat deployment name has characters a deployment name cannot have")},
      {"chat number", azure_file(R"(,"deployments":{"chat":4})"),
       framed("the chat deployment name has characters a deployment name cannot have")},
      {"voice endpoint differs",
       azure_file(R"(,"voiceLive":{"endpoint":"wss://acme.services.ai.azure.com/voice-live/realtime/"})"),
       framed("the Azure voice endpoint must be wss://<same name>.services.ai.azure.com/voice-live/realtime")},
      {"phrase list with a number", azure_file(R"(,"voiceLive":{"phraseList":["a",1]})"),
       framed("the phrase list must be strings")},
      {"phrase list not array", azure_file(R"(,"voiceLive":{"phraseList":"a"})"),
       framed("the phrase list must be strings")},
      {"provider mismatch", google_file(R"({"project":"p1"})", R"(,"signIn":{"provider":"microsoft"})"),
       framed("signing in with microsoft for Google AI is not supported yet")},
      {"provider capital", azure_file("", R"(,"signIn":{"provider":"Microsoft"})"), framed("unknown sign-in provider")},
      {"project blank", google_file(R"({"project":"   "})"), "Add the Google Cloud project (ai.json)"},
      {"project missing", google_file("{}"), "Add the Google Cloud project (ai.json)"},
      {"project of 101", google_file(R"({"project":")" + std::string(101, 'p') + R"("})"),
       framed("the project id has characters a project id cannot have")},
      {"project upper case", google_file(R"({"project":"My-project"})"),
       framed("the project id has characters a project id cannot have")},
      {"location capital", google_file(R"({"project":"p1","location":"EU"})"),
       framed("only the eu location is supported")},
      {"storage not object", azure_file("", R"(,"meetingStorage":[])"), framed("meetingStorage: must be an object")},
      {"storage vendor", azure_file("", R"(,"meetingStorage":{"vendor":"aws"})"),
       framed("meetingStorage: the vendor must be azure")},
      {"storage account", azure_file("", R"(,"meetingStorage":{"vendor":"azure","account":"Acme"})"),
       framed("meetingStorage: the account must be 3 to 24 lowercase letters and digits")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_text(parse(c.text)), c.reason) << c.name;
  }
  const std::string container_text = framed(
      "meetingStorage: the container must be 3 to 63 lowercase letters, digits and single hyphens, starting and "
      "ending with a letter or digit");
  // One value for each part of the rule: too short, hyphen first, hyphen last, double hyphen,
  // upper case. The unquoted null stands for a container that is not given and gets the same text.
  for (const std::string& bad : std::vector<std::string>{R"("ab")", R"("-abc")", R"("abc-")", R"("a--bc")", R"("aBc")", "null"}) {
    EXPECT_EQ(error_text(parse(azure_file("", storage + bad + "}"))), container_text) << bad;
  }
  // "a-b-1" is a valid container with single hyphens, so the check gets as far as `audio`, where
  // null is refused although a missing key would mean false.
  EXPECT_EQ(error_text(parse(azure_file("", storage + R"("a-b-1","audio":null})"))),
            framed("meetingStorage: audio must be true or false"));
}

// An empty `signIn` or `meetingStorage` object is enough for a refusal, since the keys themselves
// are not allowed. A null site is refused too, while a file without a site is accepted.
TEST(AiConfigParse, RefusesHostedAccountFilesThatHoldMore) {
  const std::vector<Refusal> cases = {
      {"sign-in", R"({"vendor":"zemly","zemly":{"server":"https://live.example.com"},"signIn":{}})",
       framed("a Zemly account has no sign-in")},
      {"storage", R"({"vendor":"zemly","meetingStorage":{},"zemly":{"server":"https://live.example.com"}})",
       framed("a Zemly account has no meeting storage")},
      {"other key", R"({"vendor":"zemly","zemly":{"server":"https://live.example.com"},"x":1})",
       framed("a Zemly account setup holds only a vendor and a zemly block")},
      {"no block", R"({"vendor":"zemly"})", framed("no zemly block")},
      {"no server", R"({"vendor":"zemly","zemly":{}})", framed("the Zemly account needs a server address")},
      {"server slash", R"({"vendor":"zemly","zemly":{"server":"https://live.example.com/"}})",
       framed("the Zemly account server must be https://<host> with no path")},
      {"server port", R"({"vendor":"zemly","zemly":{"server":"https://live.example.com:443"}})",
       framed("the Zemly account server must be https://<host> with no path")},
      {"server http", R"({"vendor":"zemly","zemly":{"server":"http://live.example.com"}})",
       framed("the Zemly account server must be https://<host> with no path")},
      {"site null", R"({"vendor":"zemly","zemly":{"server":"https://live.example.com","site":null}})",
       framed("the Zemly account website must be https://<host> with no path")},
      {"site path", R"({"vendor":"zemly","zemly":{"server":"https://live.example.com","site":"https://a.com/x"}})",
       framed("the Zemly account website must be https://<host> with no path")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_text(parse(c.text)), c.reason) << c.name;
  }
}

TEST(AiConfigParse, ReadsAGoogleFile) {
  // Three lenient rules in one text: blanks around the project are trimmed, a location that is not
  // a string is ignored, and a null meetingStorage means none.
  const auto parsed = parse(google_file(R"({"project":"  my-proj:eu.1  ","location":7})",
                                        R"(,"meetingStorage":null)"));
  // std::get throws when parse returned an error, which fails the test at this point. The
  // reference points into `parsed`, so that has to stay alive.
  const auto& file = std::get<AiFile>(parsed);
  EXPECT_EQ(std::get<google::Config>(file.vendor).project, "my-proj:eu.1");
  // The file has no signIn block, so this is the vendor's own provider. The outer parentheses keep
  // the macro from splitting its arguments at the comma inside the braces.
  EXPECT_EQ(file.sign_in, (SignInChoice{SignInProvider::Google, std::nullopt}));
  EXPECT_FALSE(file.storage);
}

TEST(AiConfigParse, ReadsAnAzureFileWithEverything) {
  // The chat name uses each kind of character allowed there: letters, digits, "-", "." and "_".
  // The voice address repeats the name from kEndpoint, as it has to match the host.
  const auto parsed = parse(azure_file(
      R"(,"deployments":{"chat":"gpt-4.1_mini"},"voiceLive":{"endpoint":"wss://acme.services.ai.azure.com/voice-live/realtime","phraseList":["Zemly","Kest"]})",
      R"(,"signIn":{"provider":"microsoft","domain":"  acme.com "},"meetingStorage":{"vendor":"azure","account":"acme01","container":"meet-ings1","audio":true})"));
  const auto& file = std::get<AiFile>(parsed);
  const auto& azure = std::get<azure::Config>(file.vendor);
  EXPECT_EQ(azure.host, "acme.services.ai.azure.com");
  EXPECT_EQ(azure.region, "swedencentral");
  EXPECT_EQ(azure.chat_deployment, "gpt-4.1_mini");
  EXPECT_EQ(azure.voice_live_endpoint, "wss://acme.services.ai.azure.com/voice-live/realtime");
  EXPECT_EQ(azure.phrase_list, (std::vector<std::string>{"Zemly", "Kest"}));
  EXPECT_EQ(file.sign_in, (SignInChoice{SignInProvider::Microsoft, "acme.com"}));
  // ASSERT, not EXPECT, because the lines below dereference the optional and must not run when it
  // is empty.
  ASSERT_TRUE(file.storage);
  EXPECT_EQ(file.storage->account, "acme01");
  EXPECT_EQ(file.storage->container, "meet-ings1");
  EXPECT_TRUE(file.storage->audio);
}

TEST(AiConfigParse, TakesTheSmallestAzureFile) {
  // A name of one character is the shortest allowed. Deployments, phrase list, sign-in and storage
  // are all left out.
  const auto parsed =
      parse(R"({"vendor":"azure","azure":{"endpoint":"https://a.services.ai.azure.com","scope":")" + kScope +
            R"(","region":"swedencentral","voiceLive":{"endpoint":5}}})");
  const auto& azure = std::get<azure::Config>(std::get<AiFile>(parsed).vendor);
  EXPECT_EQ(azure.host, "a.services.ai.azure.com");
  EXPECT_FALSE(azure.voice_live_endpoint);  // a number counts as absent
  EXPECT_TRUE(azure.phrase_list.empty());
  EXPECT_FALSE(azure.chat_deployment);
}

TEST(AiConfigParse, ReadsTheBuiltInDefault) {
  // Pins the length of the built-in text, so an edit that changes it has to be confirmed here as
  // well.
  EXPECT_EQ(std::string(kBuiltInDefault).size(), 95u);
  const auto parsed = parse(kBuiltInDefault);
  const auto& zemly = std::get<zemly::Config>(std::get<AiFile>(parsed).vendor);
  EXPECT_EQ(zemly.host(), "live.zemly.io");
  EXPECT_EQ(zemly.site_host(), "account.zemly.io");
}

// A hosted account's addresses are a scheme and a host name, which compare without case.
TEST(AiConfigParse, ReadsAHostedAccountsAddressesWithoutCase) {
  // The three spellings differ only in case, in the host and in the last row in the scheme too,
  // and have to end as the same lower-case addresses.
  const struct {
    const char* server;
    const char* site;
  } cases[] = {
      {"https://zemly.acme.co.jp", "https://acme.co.jp"},
      {"https://ZEMLY.ACME.CO.JP", "https://Acme.Co.Jp"},
      {"HTTPS://Zemly.Acme.Co.Jp", "HTTPS://ACME.CO.JP"},
  };
  for (const auto& c : cases) {
    const auto text = std::string(R"({"vendor":"zemly","zemly":{"server":")") + c.server + R"(","site":")" + c.site + R"("}})";
    const auto parsed = parse(text);
    // Stops the test with the parser's sentence; without it std::get below would throw and hide
    // the reason.
    ASSERT_TRUE(std::holds_alternative<AiFile>(parsed)) << c.server << ": " << error_text(parsed);
    const auto& zemly = std::get<zemly::Config>(std::get<AiFile>(parsed).vendor);
    EXPECT_EQ(zemly.server, "https://zemly.acme.co.jp") << c.server;
    EXPECT_EQ(zemly.site, "https://acme.co.jp") << c.site;
  }
}

TEST(AiConfigParse, ReadsTheSignInChoiceAlone) {
  using Choice = std::optional<SignInChoice>;
  // Flattens the outcomes into one string: "none" for no choice, "error " and the bare text for a
  // fault, otherwise the provider and its domain, with "-" when there is no domain.
  const auto choice = [](const std::string& text) -> std::string {
    const auto got = parse_sign_in_choice(text);
    if (const auto* error = std::get_if<ConfigError>(&got)) return "error " + error->text;
    const auto& value = std::get<Choice>(got);
    if (!value) return "none";
    return std::string(value->provider == SignInProvider::Google ? "google " : "microsoft ") +
           value->domain.value_or("-");
  };
  EXPECT_EQ(choice("nope"), "error not valid JSON");
  // The first of these two has a signIn that is not an object, the second a domain but no
  // provider. Both mean that no choice was made, which is not an error.
  EXPECT_EQ(choice(R"({"signIn":5})"), "none");
  EXPECT_EQ(choice(R"({"signIn":{"domain":"a.com"}})"), "none");
  // A blank domain counts as missing, which is a fault for Google; the same blank domain with
  // Microsoft below is accepted and shows as "-".
  EXPECT_EQ(choice(R"({"signIn":{"provider":"google","domain":" "}})"), "error no sign-in domain");
  EXPECT_EQ(choice(R"({"signIn":{"provider":"google","domain":" a.com "}})"), "google a.com");
  EXPECT_EQ(choice(R"({"signIn":{"provider":"google","domain":" ACME.Com "}})"), "google acme.com");
  EXPECT_EQ(choice(R"({"signIn":{"provider":"microsoft","domain":" "}})"), "microsoft -");
  // A provider that is present but not a string is an unknown provider, not a missing one.
  EXPECT_EQ(choice(R"({"signIn":{"provider":1}})"), "error unknown sign-in provider");
}

TEST(AiConfigImportKey, ChecksTheKeyShape) {
  const auto key = [](const std::string& text) -> std::string {
    const auto got = import_key(text);
    if (const auto* refusal = std::get_if<KeyRefusal>(&got)) return "refused " + refusal->text;
    return std::get<std::string>(got);
  };
  EXPECT_EQ(key("x"), "refused not valid JSON");
  EXPECT_EQ(key(R"({"zemly":{"key":5}})"), "refused the Zemly account needs a key");
  EXPECT_EQ(key(R"({"zemly":{}})"), "refused the Zemly account needs a key");
  // The prefix alone is refused: its 9 characters have to be followed by at least one more.
  EXPECT_EQ(key(R"({"zemly":{"key":"zemly_ak_"}})"), "refused the Zemly account key is not an account key");
  EXPECT_EQ(key(R"({"zemly":{"key":"zemly_ak_a b"}})"), "refused the Zemly account key is not an account key");
  EXPECT_EQ(key(R"({"zemly":{"key":"other_ak_abc"}})"), "refused the Zemly account key is not an account key");
  // The JSON parser turns the escape into the two UTF-8 bytes 0xC3 and 0xA9, that is 195 and 169,
  // both above the limit of 126.
  EXPECT_EQ(key(R"({"zemly":{"key":"zemly_ak_\u00e9"}})"), "refused the Zemly account key is not an account key");
  // "~" is 126, the highest byte allowed. The text has no vendor and no server, which import_key
  // does not ask for.
  EXPECT_EQ(key(R"({"zemly":{"key":"zemly_ak_A1~"}})"), "zemly_ak_A1~");
}

TEST(AiConfigHostName, FollowsTheLabelRules) {
  // A label of 63 characters is the longest allowed; the list below has the same name with 64.
  for (const std::string& good : std::vector<std::string>{"example.com", "a-b.c1.io", std::string(63, 'a') + ".com"}) {
    EXPECT_TRUE(host_name_ok(good)) << good;
  }
  // "localhost" fails for want of a dot. ".a.com", "a.com." and "a..com" each hold an empty label,
  // at the start, at the end and in the middle.
  for (const std::string& bad : std::vector<std::string>{"localhost", "Example.com", "-a.com", "a-.com", ".a.com", "a.com.", "a..com", "a_b.com",
                                std::string(64, 'a') + ".com", "caf\xc3\xa9.com"}) {
    EXPECT_FALSE(host_name_ok(bad)) << bad;
  }
  // Each round adds 10 bytes, so 25 rounds give exactly 250, ending in a dot. The labels are 9
  // long, so only the total length can decide the two checks below.
  std::string long_name;
  while (long_name.size() < 250) long_name += "abcdefghi.";
  EXPECT_TRUE(host_name_ok(long_name + "com"));    // 253 bytes
  EXPECT_FALSE(host_name_ok(long_name + "coms"));  // 254 bytes
}

}  // namespace
}  // namespace ai::config
