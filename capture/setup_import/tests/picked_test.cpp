/*
 * Runs picked setup files, given as name and text pairs in memory, through classify and
 * preview_picked, and compares each outcome as plain text, so that one table row can expect either
 * a result or an exact error message. Other tests check the labels made from file names, and the
 * JSON text that is written for a hosted account or merged from two OAuth clients files. The size
 * and depth limits are tested on the way in and on the way out, because a small nested file can
 * grow far beyond its picked size once it is indented.
 */
#include "capture/setup_import/picked.h"

#include <gtest/gtest.h>

namespace setup_import {
namespace {

// The presence of "site" alone makes this a site account; a file that has a site and a key is
// refused in the preview rows.
const std::string kSite = R"({"vendor":"zemly","zemly":{"site":"https://account.acme.com","server":"https://live.acme.com"}})";
const std::string kKey = R"({"vendor":"zemly","zemly":{"server":"https://live.acme.com","key":"zemly_ak_123"}})";
// Names no region, so the preview row that uses it shows the "eu" filled in for it.
const std::string kGoogle = R"({"vendor":"google","google":{"project":"proj-1"},"signIn":{"domain":"acme.com"}})";
const std::string kClients = R"({"google":{"clientId":"gid","clientSecret":"gs"}})";

// The classification's kind, or its message.
std::string outcome_of(const std::vector<SetupFile>& files) {
  // Both hosted forms are asked for by type; whatever else was classified counts as the Google
  // pair of files.
  const auto picked = classify(files);
  if (!picked) return picked.error();
  if (std::holds_alternative<KeyAccount>(*picked)) return "key";
  if (std::holds_alternative<SiteAccount>(*picked)) return "site";
  return "pair";
}

// The preview as JSON text, or the message of whichever stage refused the files: classify and
// preview_picked report alike here, so a row does not tell which of them spoke.
std::string preview_of(const std::vector<SetupFile>& files) {
  const auto picked = classify(files);
  if (!picked) return picked.error();
  const auto preview = preview_picked(*picked);
  return preview ? preview->to_json().dump() : preview.error();
}

TEST(SetupImportLabel, KeepsTheSafeCharactersOfTheName) {
  EXPECT_EQ(label_of("\xC3\xA9.json"), ".json");
  // Every byte of this name is dropped, which leaves nothing to show, so the label falls back to
  // "file" just as for an empty name.
  EXPECT_EQ(label_of("\xE6\x97\xA5\xE6\x9C\xAC"), "file");
  EXPECT_EQ(label_of(""), "file");
  // The cut to 40 characters comes after the dropping: 30 a's and 10 b's remain. Cutting first
  // would leave only 7 b's, as "(!)" would use up three places.
  EXPECT_EQ(label_of(std::string(30, 'a') + "(!)" + std::string(30, 'b')), std::string(30, 'a') + std::string(10, 'b'));
  EXPECT_EQ(label_of("my ai (2)!.json"), "my ai 2.json");
  EXPECT_EQ(label_of("a-b_c.d"), "a-b_c.d");
}

TEST(SetupImportClassify, SortsTheFilesOrNamesTheFirstBadOne) {
  // The head is 24 bytes and the closing quote and brace are 2, so 65,510 x's make exactly 65,536
  // bytes, the largest size accepted; one more x is refused.
  const std::string head = R"({"vendor":"google","x":")";
  const std::string exact = head + std::string(65536 - head.size() - 2, 'x') + "\"}";
  ASSERT_EQ(exact.size(), 65536u);
  const std::string over = head + std::string(65537 - head.size() - 2, 'x') + "\"}";
  struct Case {
    std::vector<SetupFile> files;
    std::string expected;
  };
  // Valid JSON that is not an object gets the same message as broken JSON, while an object without
  // a known form is "not a setup file". A null "site" still sorts as a site account and an empty
  // "zemly" as a key account: missing values are left for the preview to refuse.
  const std::vector<Case> cases = {
      {{{"ai.json", exact}, {"c.json", kClients}}, "pair"},
      {{{"ai.json", over}, {"c.json", kClients}}, "ai.json: larger than 64 KiB"},
      {{{"a.json", "[]"}}, "a.json: not valid JSON"},
      {{{"a.json", "42"}}, "a.json: not valid JSON"},
      {{{"a.json", "{"}}, "a.json: not valid JSON"},
      {{{"a.json", "{}"}}, "a.json: not a setup file"},
      {{{"a.json", R"({"other":1})"}}, "a.json: not a setup file"},
      {{{"ai.json", kGoogle}, {"bad.json", "{}"}}, "bad.json: not a setup file"},
      {{{"ai.json", kSite}}, "site"},
      {{{"ai.json", kKey}}, "key"},
      {{{"ai.json", R"({"vendor":"zemly","zemly":{"site":null}})"}}, "site"},
      {{{"ai.json", R"({"vendor":"zemly","zemly":{}})"}}, "key"},
      {{{"ai.json", kGoogle}, {"c.json", kClients}, {"z.json", kSite}},
       "A Zemly account setup is one file: pick only that file"},
      {{{"ai.json", kGoogle}, {"ai2.json", kGoogle}}, "Pick both setup files: ai.json and oauth-clients.json"},
      {{}, "Pick both setup files: ai.json and oauth-clients.json"},
      // A clients file that also names a vendor counts as an ai.json.
      {{{"c.json", R"({"vendor":"google","google":{"clientId":"x"}})"}, {"ai.json", kGoogle}},
       "Pick both setup files: ai.json and oauth-clients.json"},
  };
  // A failed row does not stop the loop, and the expected text added to the failure tells which
  // row it was.
  for (const auto& c : cases) EXPECT_EQ(outcome_of(c.files), c.expected) << c.expected;
}

TEST(SetupImportPreview, ShowsWhereTheSetupGoesOrWhyNot) {
  // Shared by the site and the key rows, whose destinations are the same. The comparison is on
  // dumped text, so the order of the fields matters as well as their values.
  const std::string hosted_destination =
      R"({"vendor":"zemly","host":"live.acme.com","region":null,"project":null,"provider":"none","domain":null,)"
      R"("tenantId":null,"storage":null})";
  struct Case {
    std::vector<SetupFile> files;
    std::string expected;
  };
  // Messages use the fixed names ai.json and oauth-clients.json even where the row calls its file
  // c.json. A Google file without a project gets the same text as a missing file.
  const std::vector<Case> cases = {
      {{{"ai.json", kSite}}, R"({"destination":)" + hosted_destination + R"(,"site":"account.acme.com","siteName":"acme.com"})"},
      {{{"ai.json", kKey}}, R"({"destination":)" + hosted_destination + R"(,"site":null,"siteName":null})"},
      {{{"ai.json", kGoogle}, {"oauth-clients.json", kClients}},
       R"({"destination":{"vendor":"google","host":null,"region":"eu","project":"proj-1","provider":"google",)"
       R"("domain":"acme.com","tenantId":null,"storage":null},"site":null,"siteName":null})"},
      {{{"ai.json", R"({"vendor":"google","google":{}})"}, {"c.json", kClients}},
       "Pick both setup files: ai.json and oauth-clients.json"},
      {{{"ai.json", kGoogle}, {"c.json", R"({"microsoft":{}})"}}, "oauth-clients.json: no Google sign-in in it"},
      {{{"ai.json", R"({"vendor":"zemly","zemly":{"site":null,"server":"https://live.acme.com"}})"}},
       "ai.json: the Zemly account website must be https://<host> with no path"},
      {{{"ai.json", R"({"vendor":"zemly","zemly":{}})"}}, "ai.json: the Zemly account needs a server address"},
      {{{"ai.json",
         R"({"vendor":"zemly","zemly":{"site":"https://account.acme.com","server":"https://live.acme.com","key":"zemly_ak_1"}})"}},
       "ai.json: a Zemly account file with a website holds no key"},
      {{{"ai.json", R"({"vendor":"zemly","zemly":{"server":"https://live.acme.com"}})"}},
       "ai.json: the Zemly account needs a key"},
      {{{"ai.json", R"({"vendor":"zemly","zemly":{"server":"https://live.acme.com","key":"zemly_ak_"}})"}},
       "ai.json: the Zemly account key is not an account key"},
  };
  for (const auto& c : cases) EXPECT_EQ(preview_of(c.files), c.expected) << c.expected;
}

TEST(SetupImportTexts, WritesTheHostedAccountAndMergesTheClients) {
  EXPECT_EQ(site_ai_text("https://a.acme.com", "https://l.acme.com"),
            "{\"vendor\":\"zemly\",\"zemly\":{\"site\":\"https://a.acme.com\",\"server\":\"https://l.acme.com\"}}\n");
  EXPECT_EQ(account_ai_text("https://l.acme.com"), "{\"vendor\":\"zemly\",\"zemly\":{\"server\":\"https://l.acme.com\"}}\n");

  const std::string old = R"({"microsoft":{"tenantId":"t","clientId":"m"},"google":{"clientId":"old","extra":1}})";
  // The merge works on whole top-level entries: the picked "google" replaces the old one, so
  // "extra" is gone, while "microsoft" is carried over. Keys come out sorted.
  EXPECT_EQ(merged_clients(old, R"({"google":{"clientSecret":"s","clientId":"new"}})").value(),
            "{\n  \"google\": {\n    \"clientId\": \"new\",\n    \"clientSecret\": \"s\"\n  },\n"
            "  \"microsoft\": {\n    \"clientId\": \"m\",\n    \"tenantId\": \"t\"\n  }\n}\n");
  // A current file that cannot be parsed counts as empty and does not block the import; a picked
  // text that is no object is an error.
  EXPECT_EQ(merged_clients("broken", R"({"b":1,"a":2})").value(), "{\n  \"a\": 2,\n  \"b\": 1\n}\n");
  EXPECT_EQ(merged_clients(std::nullopt, "[1]").error(), "oauth-clients.json: not valid JSON");
}

TEST(SetupImportTexts, AClientsFileIsNeverWrittenLargerThanOneThatCanBePicked) {
  // Two bytes for each level: nested(2) is "[[]]".
  const auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  const std::string google = R"({"google":{"clientId":"gid","clientSecret":"gs"})";
  // 2,000 levels (4 KB) would be written indented as about 8 MB: the reader's depth limit refuses it.
  const std::string deep = google + R"(,"x":)" + nested(2000) + "}";
  EXPECT_EQ(outcome_of({{"ai.json", kGoogle}, {"c.json", deep}}), "c.json: nested too deeply");
  EXPECT_EQ(merged_clients(std::nullopt, deep).error(), "oauth-clients.json: nested too deeply");
  // Within the depth limit, 50 KB of nesting would still be written as megabytes.
  std::string swollen = google;
  // Each value is 252 bytes as picked, about 52 KB in all and under the size limit, but some
  // 32,000 bytes once every level stands indented on its own line.
  for (int i = 0; i < 200; ++i) swollen += ",\"x" + std::to_string(i) + "\":" + nested(126);  // 127 levels in all
  swollen += "}";
  ASSERT_EQ(outcome_of({{"ai.json", kGoogle}, {"c.json", swollen}}), "pair");
  EXPECT_EQ(merged_clients(std::nullopt, swollen).error(), "oauth-clients.json: larger than 64 KiB when saved");
  // A current file larger than a setup file may be is replaced, not carried over.
  const std::string large = R"({"microsoft":{"clientId":"m"},"pad":")" + std::string(70'000, 'p') + "\"}";
  // The large file is valid JSON, so its "microsoft" entry would have been kept if size were not
  // checked first.
  EXPECT_EQ(merged_clients(large, kClients).value(),
            "{\n  \"google\": {\n    \"clientId\": \"gid\",\n    \"clientSecret\": \"gs\"\n  }\n}\n");
}

}  // namespace
}  // namespace setup_import
