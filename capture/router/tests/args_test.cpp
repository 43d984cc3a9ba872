/*
 * Feeds payloads to parse under the command name `cmd` and checks either the argument values or
 * the exact failure text. One parameterised test runs over a table: each row pairs a list of
 * argument specs with a body, and the kind of value stored as its expectation selects the success
 * or the failure branch. Failure texts are put together by one helper, so a row gives only the
 * argument and the reason. The table compares raw JSON values; a separate test at the end reads a
 * parsed result through the typed accessors.
 */
#include "capture/router/args.h"

#include <gtest/gtest.h>

#include <vector>

namespace router::args {
namespace {

using nlohmann::json;

// An aggregate filled by position: the rows below rely on this field order, so a field inserted in
// the middle would shift the values of every row.
struct Case {
  // Printed by PrintTo and added to each assertion message, because the generated test name
  // carries only the row's index.
  const char* what;
  // Order matters here: when more than one argument is bad, the failure names the one listed
  // first.
  std::vector<ArgSpec> specs;
  // Rows for a raw body give a second value, true, which marks the body as bytes instead of JSON
  // text.
  Payload payload;
  // Either the expected arguments, or the exact failure text.
  std::variant<json, std::string> expected;
};

const std::string kPrefix = "invalid args ";

// GoogleTest finds this through argument-dependent lookup and shows the label of a failing row;
// without it the row would be printed as a dump of the object's bytes.
void PrintTo(const Case& c, std::ostream* out) { *out << c.what; }

class ParseTable : public ::testing::TestWithParam<Case> {};

TEST_P(ParseTable, ParsesOrNamesTheArgumentAndTheCommand) {
  const Case& c = GetParam();
  const auto result = parse("cmd", c.specs, c.payload);
  if (const auto* failure = std::get_if<std::string>(&c.expected)) {
    // ASSERT, not EXPECT: the test must stop here if parse succeeded, since the next line reads
    // the error of a failed result.
    ASSERT_FALSE(result.ok()) << c.what;
    EXPECT_EQ(result.error(), *failure) << c.what;
  } else {
    // The streamed part is evaluated only when the assertion fails, so error() is not called on a
    // successful result.
    ASSERT_TRUE(result.ok()) << c.what << ": " << result.error();
    const Args& args = *result;
    // Goes through the expected keys, so a row must list each argument it wants compared, and an
    // empty object asks only that parse succeeds. An optional argument left out is listed as null:
    // {"atStart":true} must give null for prefer.
    for (const auto& [name, value] : std::get<json>(c.expected).items()) EXPECT_EQ(args.value(name), value) << c.what;
  }
}

// Returning std::string makes the variant in Case pick its failure alternative by exact match. For
// "enabled" and reason R the text is: invalid args `enabled` for command `cmd`: R.
std::string failure(const char* arg, const std::string& reason) {
  return kPrefix + "`" + arg + "` for command `cmd`: " + reason;
}

// enabled comes first, so {"askOtherApps":1} is reported as a missing enabled and not as the wrong
// type of askOtherApps.
const std::vector<ArgSpec> kTwoBools = {{"enabled", ArgType::Bool}, {"askOtherApps", ArgType::Bool}};
// An optional argument ahead of a required one: leaving out prefer must not stop atStart from
// being read or reported.
const std::vector<ArgSpec> kLinked = {{"prefer", ArgType::OptionalText}, {"atStart", ArgType::Bool}};
// Deep enough to overflow a thread's stack if anything copied it recursively.
const std::string kDeep = "{\"params\":" + std::string(200'000, '[') + std::string(200'000, ']') + "}";

// The rows also fix the edges between similar types. AnyJson accepts null but not a missing key,
// while OptionalJson turns a missing key into null. An empty body counts as an object without
// keys, so the first required key is reported. With no specs the body does not matter: even the
// raw byte 0xff succeeds. A channel must be a whole number from 0 that fits 32 bits, so 4294967296
// (2^32), -1 and 1.5 are all refused. Names come from the index because the labels hold spaces and
// punctuation, which test names may not contain.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseTable,
    ::testing::Values(
        Case{"both present", kTwoBools, {R"({"enabled":true,"askOtherApps":false})"},
             json{{"enabled", true}, {"askOtherApps", false}}},
        Case{"unknown keys are ignored", kTwoBools, {R"({"enabled":true,"askOtherApps":true,"extra":[1]})"},
             json{{"enabled", true}, {"askOtherApps", true}}},
        Case{"missing required key", kTwoBools, {R"({"enabled":true})"},
             failure("askOtherApps", "command cmd missing required key askOtherApps")},
        Case{"empty body misses the first key", kTwoBools, {""},
             failure("enabled", "command cmd missing required key enabled")},
        Case{"wrong type", kTwoBools, {R"({"enabled":"yes","askOtherApps":true})"},
             failure("enabled", "invalid type: expected a boolean, found string")},
        Case{"first failure in argument order wins", kTwoBools, {R"({"askOtherApps":1})"},
             failure("enabled", "command cmd missing required key enabled")},
        Case{"null for a required bool", kTwoBools, {R"({"enabled":null,"askOtherApps":true})"},
             failure("enabled", "invalid type: expected a boolean, found null")},
        Case{"optional text left out", kLinked, {R"({"atStart":true})"}, json{{"prefer", nullptr}, {"atStart", true}}},
        Case{"optional text null", kLinked, {R"({"prefer":null,"atStart":false})"},
             json{{"prefer", nullptr}, {"atStart", false}}},
        Case{"optional text given", kLinked, {R"({"prefer":"ev1","atStart":false})"},
             json{{"prefer", "ev1"}, {"atStart", false}}},
        Case{"optional text of the wrong type", kLinked, {R"({"prefer":3,"atStart":false})"},
             failure("prefer", "invalid type: expected a string, found number")},
        Case{"atStart left out", kLinked, {R"({"prefer":"ev1"})"},
             failure("atStart", "command cmd missing required key atStart")},
        Case{"raw body where JSON is expected", kTwoBools, {"\x01\x02", true},
             failure("enabled", "the call used a bytes payload where a value for the key `enabled` was expected")},
        Case{"body that is not JSON", kTwoBools, {"{enabled:"}, failure("enabled", "the arguments are not valid JSON")},
        Case{"nesting too deep to copy safely", {{"params", ArgType::AnyJson}},
             {kDeep},
             failure("params", "the arguments are nested too deeply")},
        Case{"body that is not an object", kTwoBools, {"[true,true]"},
             failure("enabled", "invalid type: expected an object of arguments, found array")},
        Case{"no arguments: raw and broken bodies alike are fine", {}, {"\xff", true}, json::object()},
        Case{"no arguments: keys ignored", {}, {R"({"x":1})"}, json::object()},
        Case{"provider google", {{"provider", ArgType::Provider}}, {R"({"provider":"google"})"},
             json{{"provider", "google"}}},
        Case{"provider of another name", {{"provider", ArgType::Provider}}, {R"({"provider":"microsoft"})"},
             failure("provider", "unknown variant \"microsoft\", expected `google`")},
        Case{"provider in another case", {{"provider", ArgType::Provider}}, {R"({"provider":"Google"})"},
             failure("provider", "unknown variant \"Google\", expected `google`")},
        Case{"provider not a string", {{"provider", ArgType::Provider}}, {R"({"provider":{}})"},
             failure("provider", "invalid type: expected a string, found object")},
        Case{"origin shortcut", {{"origin", ArgType::Origin}}, {R"({"origin":"shortcut"})"}, json{{"origin", "shortcut"}}},
        Case{"origin unknown", {{"origin", ArgType::Origin}}, {R"({"origin":"detect"})"},
             failure("origin", "unknown variant \"detect\", expected one of `panel`, `main`, `shortcut`")},
        Case{"list of text", {{"modules", ArgType::TextList}}, {R"({"modules":["capture","capture"]})"},
             json{{"modules", {"capture", "capture"}}}},
        Case{"list with a number", {{"modules", ArgType::TextList}}, {R"({"modules":["capture",1]})"},
             failure("modules", "invalid type: expected a string in the array, found number")},
        Case{"list that is a string", {{"modules", ArgType::TextList}}, {R"({"modules":"capture"})"},
             failure("modules", "invalid type: expected an array of strings, found string")},
        Case{"any JSON must be present", {{"params", ArgType::AnyJson}}, {R"({})"},
             failure("params", "command cmd missing required key params")},
        Case{"any JSON null is passed on", {{"params", ArgType::AnyJson}}, {R"({"params":null})"},
             json{{"params", nullptr}}},
        Case{"optional JSON left out", {{"params", ArgType::OptionalJson}}, {R"({})"}, json{{"params", nullptr}}},
        Case{"optional JSON passed on unchanged", {{"params", ArgType::OptionalJson}}, {R"({"params":{"a":[1,"b"]}})"},
             json{{"params", {{"a", {1, "b"}}}}}},
        Case{"request object", {{"req", ArgType::RequestObject}}, {R"({"req":{"lines":[]}})"},
             json{{"req", {{"lines", json::array()}}}}},
        Case{"request object as an array", {{"req", ArgType::RequestObject}}, {R"({"req":[]})"},
             failure("req", "invalid type: expected an object, found array")},
        Case{"setup files", {{"files", ArgType::SetupFiles}}, {R"({"files":[{"name":"ai.json","text":"{}"}]})"},
             json{{"files", {{{"name", "ai.json"}, {"text", "{}"}}}}}},
        Case{"setup file without text", {{"files", ArgType::SetupFiles}}, {R"({"files":[{"name":"ai.json"}]})"},
             failure("files", "invalid type: expected a setup file {\"name\": string, \"text\": string}")},
        Case{"channel id", {{"channel", ArgType::Channel}}, {R"({"channel":7})"}, json{{"channel", 7}}},
        Case{"negative channel id", {{"channel", ArgType::Channel}}, {R"({"channel":-1})"},
             failure("channel", "invalid type: expected an IPC channel identifier, found number")},
        Case{"channel id beyond 32 bits", {{"channel", ArgType::Channel}}, {R"({"channel":4294967296})"},
             failure("channel", "invalid type: expected an IPC channel identifier, found number")},
        Case{"fractional channel id", {{"channel", ArgType::Channel}}, {R"({"channel":1.5})"},
             failure("channel", "invalid type: expected an IPC channel identifier, found number")}),
    [](const ::testing::TestParamInfo<Case>& info) { return "case" + std::to_string(info.index); });

TEST(Args, TypedAccessors) {
  // The spec list and the payload are temporaries that end with this statement, so nothing the
  // accessors read later may point into them. The body leaves out prefer on purpose.
  const auto result = parse("cmd",
                            std::vector<ArgSpec>{{"flag", ArgType::Bool},
                                                 {"name", ArgType::Text},
                                                 {"prefer", ArgType::OptionalText},
                                                 {"list", ArgType::TextList},
                                                 {"channel", ArgType::Channel}},
                            {R"({"flag":true,"name":"n","list":["a","b"],"channel":4294967295})"});
  ASSERT_TRUE(result.ok());
  // Refers into result, which has to stay alive as long as args is used.
  const Args& args = *result;
  EXPECT_TRUE(args.flag("flag"));
  EXPECT_EQ(args.text("name"), "n");
  // The missing key is accepted by parse and comes back as an empty optional, not as an empty
  // string.
  EXPECT_EQ(args.optional_text("prefer"), std::nullopt);
  EXPECT_EQ(args.texts("list"), (std::vector<std::string>{"a", "b"}));
  // 4294967295 is 2^32 - 1, the largest value 32 bits hold; the table's refused 4294967296 is the
  // next one up.
  EXPECT_EQ(args.channel("channel"), 4294967295u);
}

}  // namespace
}  // namespace router::args
