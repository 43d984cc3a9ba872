#include "index/search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <span>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "index/list.h"
#include "index/bm25.h"
#include "index/near_index.h"
#include "index/search_near.h"
#include "index/tests/list_fixture.h"

namespace {

using nlohmann::json;
using testing_support::IndexFixture;
using testing_support::MeetingSpec;

// A query and the number of meetings with word hits it should find.
struct QueryCase {
  std::string q;
  std::size_t hits;
};

class Search : public ::testing::Test {
 protected:
  // Every search is asked twice: on the read connection alone, and with the second connection
  // beside it, whose thread walks some of the word lists and does the near step (where the test
  // may use two cores): the answers are the same.
  static json run_params_in(IndexFixture& index, const json& params) {
    auto query = search::SearchQuery::from_params(params);
    EXPECT_TRUE(query) << params.dump();
    if (!query) return json();
    auto answer = search::search(index.db(), *query);
    EXPECT_TRUE(answer) << params.dump() << ": " << answer.error().message;
    auto shared = search::search(index.db(), *query, index.helper());
    EXPECT_TRUE(shared) << params.dump() << ": " << shared.error().message;
    if (answer && shared) EXPECT_EQ(*shared, *answer) << params.dump();
    return answer ? *answer : json();
  }
  json run_params(const json& params) { return run_params_in(index_, params); }
  json run(const std::string& q) { return run_params(json{{"q", q}}); }
  static json run_in(IndexFixture& index, const std::string& q) { return run_params_in(index, json{{"q", q}}); }

  static std::vector<std::string> hit_meetings(const json& answer) {
    std::vector<std::string> ids;
    for (const json& hit : answer["hits"]) ids.push_back(hit["meeting"]["id"]);
    return ids;
  }
  static std::vector<std::string> near_meetings(const json& answer) {
    std::vector<std::string> ids;
    for (const json& near : answer["near"]) ids.push_back(near["meeting"]["id"]);
    return ids;
  }

  // Word hits grouped by meeting, each with its passage ids: the first three, then -1 for each
  // passage more.
  using Groups = std::vector<std::pair<std::string, std::vector<std::int64_t>>>;

  // What SQLite's own bm25() gives every row of the expression, grouped by meeting in the order of
  // each one's best passage.
  Groups bm25_groups(const std::string& expression) {
    auto stmt = index_.db().prepare(
        "SELECT p.meeting_id, p.id FROM passages_word JOIN passages p ON p.id = passages_word.rowid "
        "WHERE passages_word MATCH ?1 ORDER BY bm25(passages_word, 10.0, 1.0), p.id");
    EXPECT_TRUE(stmt);
    Groups groups;
    stmt->bind(1, expression);
    EXPECT_TRUE(stmt->each([&](sql::Stmt& row) {
      auto group = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == row.text(0); });
      if (group == groups.end()) group = groups.insert(groups.end(), {row.text(0), {}});
      group->second.push_back(row.int64(1));
    }));
    for (auto& group : groups) {
      for (std::size_t i = 3; i < group.second.size(); ++i) group.second[i] = -1;
    }
    return groups;
  }

  static Groups shown(const json& answer) {
    Groups groups;
    for (const json& hit : answer["hits"]) {
      std::vector<std::int64_t> passages;
      for (const json& passage : hit["passages"]) passages.push_back(passage["passage"]);
      passages.resize(passages.size() + hit["more"].get<std::size_t>(), -1);
      groups.push_back({hit["meeting"]["id"], passages});
    }
    return groups;
  }

  // The search of `params` with each limit shows the meetings, passages and counts that ranking
  // every row of `expression` by bm25() gives; by date, the newest meetings with the same passages.
  void expect_bm25_order(const json& params, const std::string& expression, const std::vector<std::size_t>& limits) {
    const Groups expected = bm25_groups(expression);
    ASSERT_GT(expected.size(), 10u) << expression;
    std::size_t rows = 0;
    for (const auto& [meeting, passages] : expected) rows += passages.size();
    for (std::size_t limit : limits) {
      SCOPED_TRACE(params.dump() + " limit " + std::to_string(limit));
      json asked = params;
      asked["limit"] = limit;
      const json answer = run_params(asked);
      EXPECT_EQ(answer["meeting_count"], expected.size());
      EXPECT_EQ(answer["hit_count"], rows);
      Groups first = expected;
      first.resize(std::min(first.size(), limit));
      EXPECT_EQ(shown(answer), first);

      asked["sort"] = "date";
      const json dated = run_params(asked);
      std::map<std::string, std::vector<std::int64_t>> by_meeting(expected.begin(), expected.end());
      for (const auto& [meeting, passages] : shown(dated)) EXPECT_EQ(passages, by_meeting.at(meeting)) << meeting;
      EXPECT_EQ(dated["hits"].size(), std::min(expected.size(), limit));
    }
  }

  // One transcript line per text, each from the other speaker than the one before, so that every
  // line is a passage of its own.
  static std::string transcript(const std::vector<std::string>& lines) {
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      text += "[00:00:0" + std::to_string(i % 10) + "] " + (i % 2 ? "THEM: " : "YOU: ") + lines[i] + "\n";
    }
    return text;
  }

  IndexFixture index_;
};

TEST_F(Search, GoldenAnswerWithWordAndNearHits) {
  index_.add({.id = "m1",
              .title = "Budget review",
              .date_ms = 1000,
              .length_s = 1800,
              .people = {"Anna"},
              .files = {{"notes.txt", "[00:01:00] budgets approved\n"},
                        {"transcript.txt", transcript({"The budget for next year is tight.", "Travel must go down."})}}});
  index_.add({.id = "m2",
              .title = "Team offsite",
              .date_ms = 2000,
              .files = {{"transcript.txt", transcript({"We should plan the offsite budgit soon."})}}});
  // Passage ids: m1 title 1, notes 2, transcript 3 and 4; m2 title 5, transcript 6.
  const json expected = json::parse(R"({
    "common_rule": false,
    "dropped": [],
    "hit_count": 3,
    "hits": [{
      "meeting": {"account": false, "date": 1000, "date_source": "meta", "ended": true, "id": "m1", "kind": "live",
                  "length_s": 1800, "meta_ok": true, "people": ["Anna"], "photos": 0, "screenshots": 0,
                  "title": "Budget review"},
      "more": 0,
      "passages": [
        {"passage": 1, "source": "title", "file": "", "lang": null, "line_start": 0, "line_end": 0, "at": null,
         "speaker": null, "photo": null, "visual_kind": null, "fp": null, "snippet": "\u0002Budget\u0003 review"},
        {"passage": 2, "source": "notes", "file": "notes.txt", "lang": null, "line_start": 1, "line_end": 1,
         "at": "00:01:00", "speaker": null, "photo": null, "visual_kind": null, "fp": "28-1001",
         "snippet": "\u0002budgets\u0003 approved"},
        {"passage": 3, "source": "transcript", "file": "transcript.txt", "lang": null, "line_start": 1,
         "line_end": 1, "at": "00:00:00", "speaker": "you", "photo": null, "visual_kind": null, "fp": "89-1002",
         "snippet": "The \u0002budget\u0003 for next year is tight."}
      ]
    }],
    "meeting_count": 1,
    "near": [{
      "meeting": {"account": false, "date": 2000, "date_source": "meta", "ended": true, "id": "m2", "kind": "live",
                  "length_s": null, "meta_ok": true, "people": [], "photos": 0, "screenshots": 0,
                  "title": "Team offsite"},
      "passage": {"passage": 6, "source": "transcript", "file": "transcript.txt", "lang": null, "line_start": 1,
                  "line_end": 1, "at": "00:00:00", "speaker": "you", "photo": null, "visual_kind": null,
                  "fp": "56-1001", "snippet": "We should plan the offsite \u0002budgit\u0003 soon."},
      "share": 0.5
    }],
    "settings": {"common_floor": 2000, "near_share": 0.5}
  })");
  EXPECT_EQ(run("budget"), expected);
}

TEST_F(Search, NoTermsIsAnEmptyAnswer) {
  index_.add({.id = "m", .title = "Anything"});
  for (const char* q : {"", "   ", "-- ... \"\" !!"}) {
    const json answer = run(q);
    EXPECT_EQ(answer["hits"], json::array()) << q;
    EXPECT_EQ(answer["near"], json::array()) << q;
    EXPECT_EQ(answer["dropped"], json::array()) << q;
    EXPECT_EQ(answer["hit_count"], 0) << q;
    EXPECT_EQ(answer["meeting_count"], 0) << q;
  }
}

TEST_F(Search, HostileQueriesAreMatchedAsText) {
  index_.add({.id = "m", .title = "Quarterly secret plan", .files = {{"notes.txt", "[00:00:01] near the title\n"}}});
  const QueryCase cases[] = {
      {"title:secret", 0},          // a column filter would find the title; as text it is the phrase "title secret"
      {"NEAR(secret plan)", 1},     // the plain words match, NEAR is just a word of the query
      {"secret*", 1},
      {"*", 0},
      {"\"secret\" OR \"zzz", 1},
      {"plan\" AND \"zzz", 1},      // OR-joined terms: AND is text too
      {"-secret", 1},
      {"^secret", 1},
      {"sec\"\"ret", 0},            // the terms "sec" and "ret"; neither is a word of the title
      {"'; DROP TABLE passages; --", 0},
      {std::string("sec\0ret", 7), 0},
      {"{title body}:secret", 1},   // the terms "{title" and "body}:secret": the notes hold "title"
      {std::string(10000, 'x'), 0},
      {std::string(5000, '"') + "secret", 1},
  };
  for (const QueryCase& c : cases) {
    const json answer = run(c.q);
    EXPECT_EQ(answer["meeting_count"], c.hits) << c.q.substr(0, 40);
  }
  // The tables are still there.
  EXPECT_EQ(run("secret")["meeting_count"], 1);
}

TEST_F(Search, LastTermSearchesAsAPrefix) {
  index_.add({.id = "m", .title = "Planning budgets", .files = {{"notes.txt", "[00:00:01] x ray\n"}}});
  const QueryCase cases[] = {
      {"plan", 1},            // prefix of "planning"
      {"bu", 1},              // two letters are enough
      {"plan zzz", 0},        // only the last term is a prefix
      {"zzz plan", 1},
      {"\"plan\"", 0},        // a last phrase never is
      {"ray x", 1},           // one letter is no prefix, but "x" is a word of the notes
      {"r", 0},               // nor would "r" be
  };
  for (const QueryCase& c : cases) EXPECT_EQ(run(c.q)["meeting_count"], c.hits) << c.q;
}

TEST_F(Search, CommonTermRule) {
  // 41 passages: 40 title passages and one with "rare", so that a term is common when more than
  // 2.05 passages hold it. "the" is in every title, "and" in 39.
  for (int i = 0; i < 39; ++i) index_.add({.id = "m" + std::to_string(10 + i), .title = "the and stuff"});
  index_.add({.id = "z", .title = "the", .files = {{"notes.txt", "[00:00:01] rare words\n"}}});
  const auto dropped = [&](const std::string& q, int floor) {
    return run_params(json{{"q", q}, {"common_floor", floor}})["dropped"];
  };
  EXPECT_EQ(dropped("the rare", 40), json::parse(R"(["the"])"));
  EXPECT_EQ(dropped("the", 40), json::array());                        // one term is never reduced
  EXPECT_EQ(dropped("the and", 40), json::array());                    // all common: none dropped
  EXPECT_EQ(dropped("the \"and stuff\" and", 40), json::parse(R"(["the", "and"])"));  // phrases stay
  EXPECT_EQ(dropped("the rare", 41), json::array());                   // exactly the floor: rule off
  EXPECT_EQ(run_params(json{{"q", "the rare"}, {"common_floor", 41}})["common_rule"], false);
  EXPECT_EQ(run_params(json{{"q", "the rare"}, {"common_floor", 40}})["common_rule"], true);

  // With "the" dropped only the rare word's meeting is found; dropping the last term does not make
  // "rare" a prefix.
  const json answer = run_params(json{{"q", "rar the"}, {"common_floor", 40}});
  EXPECT_EQ(answer["dropped"], json::parse(R"(["the"])"));
  EXPECT_EQ(answer["hit_count"], 0);
  EXPECT_EQ(hit_meetings(run_params(json{{"q", "the rare"}, {"common_floor", 40}})), std::vector<std::string>{"z"});
}

TEST_F(Search, GroupsShowThreePassagesAndCountTheRest) {
  std::vector<std::string> five(5, "we talked about the roadmap");
  index_.add({.id = "five", .title = "A", .files = {{"transcript.txt", transcript(five)}}});
  index_.add({.id = "three", .title = "B", .files = {{"transcript.txt", transcript({"roadmap", "roadmap", "roadmap"})}}});
  const json answer = run("roadmap");
  EXPECT_EQ(answer["hit_count"], 8);
  ASSERT_EQ(answer["hits"].size(), 2u);
  for (const json& hit : answer["hits"]) {
    EXPECT_EQ(hit["passages"].size(), 3u);
    EXPECT_EQ(hit["more"], hit["meeting"]["id"] == "five" ? 2 : 0);
  }
}

TEST_F(Search, LimitAndDateOrder) {
  for (int i = 0; i < 25; ++i) {
    // Dates repeat so that the date order has ties to settle by id.
    index_.add({.id = "m" + std::to_string(100 + i), .title = "Standup", .date_ms = i / 2});
  }
  const json answer = run_params(json{{"q", "standup"}, {"sort", "date"}});
  EXPECT_EQ(answer["meeting_count"], 25);
  ASSERT_EQ(answer["hits"].size(), 20u);
  const std::vector<std::string> ids = hit_meetings(answer);
  EXPECT_EQ(std::vector<std::string>(ids.begin(), ids.begin() + 5),
            (std::vector<std::string>{"m124", "m122", "m123", "m120", "m121"}));
  EXPECT_EQ(run_params(json{{"q", "standup"}, {"limit", 3}})["hits"].size(), 3u);
}

TEST_F(Search, FiltersApplyToWordAndNearHits) {
  index_.add({.id = "old", .title = "Roadmap", .date_ms = 10, .people = {"Anna"}});
  index_.add({.id = "new", .title = "Roadmap", .date_ms = 20, .kind = "upload"});
  index_.add({.id = "typo", .title = "Roadmop", .date_ms = 30, .kind = "upload"});
  const json all = run("roadmap");
  EXPECT_EQ(hit_meetings(all), (std::vector<std::string>{"old", "new"}));  // equal scores: passage id order
  EXPECT_EQ(near_meetings(all), std::vector<std::string>{"typo"});
  const json uploads = run_params(json{{"q", "roadmap"}, {"filters", {{"kind", "upload"}}}});
  EXPECT_EQ(hit_meetings(uploads), std::vector<std::string>{"new"});
  EXPECT_EQ(near_meetings(uploads), std::vector<std::string>{"typo"});
  const json anna = run_params(json{{"q", "roadmap"}, {"filters", {{"person", "an"}}}});
  EXPECT_EQ(hit_meetings(anna), std::vector<std::string>{"old"});
  EXPECT_TRUE(anna["near"].empty());
}

TEST_F(Search, PassagesOfAMeetingWrittenApartStayWithTheirMeeting) {
  index_.add({.id = "a", .title = "Roadmap", .date_ms = 10});
  index_.add({.id = "b", .title = "Roadmap review", .date_ms = 20, .kind = "upload"});
  index_.add_title_passage("a", "roadmap again");
  index_.add_title_passage("a", "roadmop");
  const auto passages_of = [](const json& answer) {
    std::map<std::string, std::int64_t> counts;
    for (const json& hit : answer["hits"]) counts[hit["meeting"]["id"]] = hit["passages"].size() + hit["more"].get<std::int64_t>();
    return counts;
  };
  const json all = run("roadmap");
  EXPECT_EQ(all["hit_count"], 3);
  EXPECT_EQ(passages_of(all), (std::map<std::string, std::int64_t>{{"a", 2}, {"b", 1}}));
  EXPECT_EQ(near_meetings(all), std::vector<std::string>{"a"});
  const json uploads = run_params(json{{"q", "roadmap"}, {"filters", {{"kind", "upload"}}}});
  EXPECT_EQ(passages_of(uploads), (std::map<std::string, std::int64_t>{{"b", 1}}));
  EXPECT_TRUE(uploads["near"].empty());
}

// What a search knows of the meetings is kept between searches: each one must still see what the
// writer committed since the one before.
TEST_F(Search, EachSearchSeesWhatTheWriterCommittedBeforeIt) {
  const auto by_date = [&] { return hit_meetings(run_params(json{{"q", "roadmap"}, {"sort", "date"}})); };
  index_.add({.id = "a", .title = "Roadmap", .date_ms = 10});
  EXPECT_EQ(by_date(), std::vector<std::string>{"a"});
  index_.add({.id = "b", .title = "Roadmap review", .date_ms = 20});
  EXPECT_EQ(by_date(), (std::vector<std::string>{"b", "a"}));
  index_.exec("UPDATE meetings SET date_ms = 30 WHERE id = 'a'");
  EXPECT_EQ(by_date(), (std::vector<std::string>{"a", "b"}));
  // Now the passage ids of "a" no longer follow one another.
  index_.add_title_passage("a", "roadmap again");
  const json answer = run("roadmap");
  EXPECT_EQ(answer["hit_count"], 3);
  EXPECT_EQ(answer["hits"][0]["meeting"]["id"], "a");
  EXPECT_EQ(answer["hits"][0]["passages"].size(), 2);
}

// Search looks up the sizes of only the rows that can change what is shown; what it shows must be
// what ordering every row by SQLite's bm25() shows: the meetings in the order of their best
// passage (or by date), each with its best three passages and the count of the rest.
TEST_F(Search, WordHitsRankAsBm25OrdersEveryRow) {
  std::mt19937 random(20261214);
  const std::vector<std::string> filler = {"alpha", "beta", "gamma", "delta", "omega", "sigma"};
  for (int m = 0; m < 24; ++m) {
    std::vector<std::string> lines;
    for (int l = 0; l < 6; ++l) {
      // Lines of 1 to 30 words, the query words at any place in them or not at all.
      std::string line;
      const int words = 1 + static_cast<int>(random() % 30);
      for (int w = 0; w < words; ++w) {
        const auto pick = random() % 12;
        line += (w ? " " : "") + (pick == 0 ? std::string("budget") : pick == 1 ? "travel plan" : filler[pick % 6]);
      }
      lines.push_back(line);
    }
    index_.add({.id = "m" + std::to_string(100 + m),
                .title = m % 5 == 0 ? "Budget" : "Weekly",
                .date_ms = static_cast<std::int64_t>(random() % 1000),
                .files = {{"transcript.txt", transcript(lines)}}});
  }
  const std::vector<std::pair<std::string, std::string>> queries = {
      {"budget", R"("budget" *)"}, {"\"travel plan\"", R"("travel plan")"}, {"budget travel", R"("budget" OR "travel" *)"}};
  for (const auto& [q, expression] : queries) expect_bm25_order(json{{"q", q}}, expression, {1, 4, 100});
}

// Sentences of common words, where no term is left out and most passages are hits: they are
// ranked by bounds summed one term's list at a time, and the order is still bm25's over every row,
// for every limit and by date, whichever words a sentence holds: words in more than half of the
// passages ("the", "and", which weigh bm25's floor), repeated words, a last word searched as a
// prefix, words in titles, and a word common in the first meetings alone. Their near hits are those
// of the passages holding none of their words.
TEST_F(Search, SentencesOfCommonWordsRankAsBm25OrdersEveryRow) {
  std::mt19937 random(20261216);
  const std::vector<std::pair<std::string, unsigned>> words = {  // a word and its chance in a hundred
      {"the", 85}, {"and", 70}, {"so", 30}, {"we", 25}, {"that", 20}, {"know", 12}, {"think", 10},
      {"really", 14}, {"plan", 12}, {"weekly", 5}};
  const std::vector<std::string> filler = {"alpha", "beta", "gamma", "delta", "omega", "sigma", "kappa"};
  for (int m = 0; m < 48; ++m) {
    std::vector<std::string> lines;
    for (int l = 0; l < 36; ++l) {
      std::vector<std::string> line;
      for (const auto& [word, chance] : words) {
        for (unsigned times = 1 + random() % 3; times > 0 && random() % 100 < chance; --times) line.push_back(word);
      }
      if (m < 4) line.push_back("okay");
      for (auto extra = random() % 20; extra > 0; --extra) line.push_back(filler[random() % filler.size()]);
      std::shuffle(line.begin(), line.end(), random);
      std::string text;
      for (const std::string& word : line) text += (text.empty() ? "" : " ") + word;
      lines.push_back(text.empty() ? "gamma" : text);
    }
    // Near hits: none of the sentences' words, but their misspellings.
    if (m % 8 == 0) lines.push_back("omega reallly sigma thinkk");
    index_.add({.id = "m" + std::to_string(100 + m),
                .title = m % 6 == 0 ? "The plan" : m % 6 == 1 ? "So we know" : "Weekly",
                .date_ms = static_cast<std::int64_t>(random() % 1000),
                .files = {{"transcript.txt", transcript(lines)}}});
  }
  const std::vector<std::pair<std::string, std::string>> sentences = {
      {"the and so we that know think really plan", R"("the" OR "and" OR "so" OR "we" OR "that" OR "know" OR "think" OR "really" OR "plan" *)"},
      {"so the we the and the", R"("so" OR "the" OR "we" OR "the" OR "and" OR "the" *)"},
      {"really think and", R"("really" OR "think" OR "and" *)"},
      {"okay the so", R"("okay" OR "the" OR "so" *)"},
      {"the and", R"("the" OR "and" *)"},
      {"that plan we", R"("that" OR "plan" OR "we" *)"},
  };
  for (const auto& [q, expression] : sentences) {
    const json params = {{"q", q}, {"common_floor", 100}};
    ASSERT_EQ(run_params(params)["dropped"], json::array()) << q;
    expect_bm25_order(params, expression, {1, 3, 10, 100});
  }
  const json near = run_params({{"q", "the and so we that know think really plan"}, {"common_floor", 100}})["near"];
  EXPECT_EQ(near.size(), 6u) << near.dump();
  // The index merged into one segment, as a scan leaves it, gives every answer it gave over a
  // segment per meeting.
  std::vector<json> answers;
  for (const auto& [q, expression] : sentences) answers.push_back(run_params({{"q", q}, {"common_floor", 100}}));
  index_.exec("INSERT INTO passages_word(passages_word) VALUES ('optimize'); "
              "INSERT INTO passages_fuzzy(passages_fuzzy) VALUES ('optimize')");
  for (std::size_t i = 0; i < sentences.size(); ++i) {
    EXPECT_EQ(run_params({{"q", sentences[i].first}, {"common_floor", 100}}), answers[i]) << sentences[i].first;
  }
}

// A sentence whose every word looks common, by the first rows of its list or else by its count, is
// walked whole before the common rule is decided, and the walk's counts decide it. A word found
// only early in the index looks common there but is not: the rule then still leaves out the
// others, and a last term is counted as itself, not as the prefix the walk searched it as ("ab" *
// holds every "abc"). A word found only late looks rare by its first rows, and is counted.
TEST_F(Search, CommonRuleDecidedFromTheWalkOfEveryListStaysExact) {
  for (int m = 0; m < 40; ++m) {
    std::vector<std::string> lines;
    for (int l = 0; l < 40; ++l) {
      const int line = m * 40 + l;
      lines.push_back(line < 70 ? "the and abc early ab" : line >= 1500 ? "the and abc late" : "the and abc filler");
    }
    index_.add({.id = "m" + std::to_string(100 + m), .title = "Weekly", .files = {{"transcript.txt", transcript(lines)}}});
  }
  // 1,640 passages: a term is common in more than 82; "early" and "ab" are in 70, all early on;
  // "late" is in 100, all late.
  struct Case {
    std::string q;
    json dropped;
    std::int64_t hit_count;
  };
  const Case cases[] = {
      {"the early and", json::parse(R"(["the", "and"])"), 70},
      {"the and ab", json::parse(R"(["the", "and"])"), 1600},  // what "ab" * finds
      {"the and early", json::parse(R"(["the", "and"])"), 70},
      {"the and abc", json::array(), 1600},
      {"the late and", json::array(), 1600},
      {"the late early", json::parse(R"(["the", "late"])"), 70},
  };
  for (const Case& c : cases) {
    const json answer = run_params({{"q", c.q}, {"common_floor", 100}});
    EXPECT_EQ(answer["dropped"], c.dropped) << c.q;
    EXPECT_EQ(answer["hit_count"], c.hit_count) << c.q;
  }
}

// Snippets are read from a table of the shown passages alone, not from passages_word: they are
// the ones the Parts' look-up per passage over passages_word gives, wherever the words stand in a
// long passage, across sentences, in the title or the body, in capitals or accented, for
// phrases, a prefix of 2 letters (indexed) and of 4 (expanded), and passages read together.
TEST_F(Search, WordHitsAreThoseOfOneLookUpPerPassage) {
  const std::vector<std::string> lines = {
      "the budget for travel",
      "budgets were cut. The Budget review starts after the travel plan is done and the team has met twice "
      "this week to talk about the plan, the budget, the travel and everything else on the list",
      "nothing of note here: only filler words that go on and on until the line is long enough to be cut "
      "short by the snippet, and then budget at the very end",
      "Caf\xC3\xA9 budg\xC3\xA9t. Budg\xC3\xA9taire plan; travel travel travel budget",
      "nothing of note"};
  for (int m = 0; m < 6; ++m) {
    std::vector<std::string> shifted(lines.begin() + m % 3, lines.end());
    shifted.insert(shifted.end(), lines.begin(), lines.begin() + m % 3);
    index_.add({.id = "m" + std::to_string(m), .title = m % 2 ? "Budget and travel" : "Meeting " + std::to_string(m),
                .files = {{"transcript.txt", transcript(shifted)}}});
  }
  sql::Db& db = index_.db();
  const std::string select = "SELECT " + std::string(search::kHitColumns) +
                             ", snippet(passages_word, -1, '\x02', '\x03', '\xE2\x80\xA6', 24) FROM passages_word "
                             "JOIN passages p ON p.id = passages_word.rowid WHERE passages_word MATCH ?1 AND p.id = ?2";
  for (const std::string expression :
       {R"("budget")", R"("travel" OR "bu" *)", R"("cut" OR "budg" *)", R"("travel plan" OR "budget" OR "the")",
        "\"budg\xC3\xA9t\" OR \"caf\xC3\xA9\" OR \"plan\" *"}) {
    SCOPED_TRACE(expression);
    auto ids_stmt = db.prepare("SELECT rowid FROM passages_word WHERE passages_word MATCH ?1");
    ASSERT_TRUE(ids_stmt);
    std::vector<std::int64_t> ids;
    ids_stmt->bind(1, expression);
    ASSERT_TRUE(ids_stmt->each([&](sql::Stmt& row) { ids.push_back(row.int64(0)); }));
    ASSERT_GE(ids.size(), 12u);
    std::unordered_map<std::int64_t, json> expected;
    auto one = db.prepare(select);
    ASSERT_TRUE(one);
    for (std::int64_t id : ids) {
      one->bind(1, expression).bind(2, id);
      ASSERT_TRUE(one->each([&](sql::Stmt& row) {
        search::Hit hit = search::read_hit(row);
        hit.hit["snippet"] = row.text(12);
        expected.emplace(id, hit.hit);
      }));
    }
    // Every passage together, and a few at a time (the table holds only those asked for).
    auto hits = search::word_hits(db, ids, expression);
    ASSERT_TRUE(hits) << hits.error().message;
    EXPECT_EQ(*hits, expected);
    for (std::size_t first = 0; first < ids.size(); first += 5) {
      const std::vector<std::int64_t> some(ids.begin() + static_cast<std::ptrdiff_t>(first),
                                           ids.begin() + static_cast<std::ptrdiff_t>(std::min(first + 5, ids.size())));
      auto few = search::word_hits(db, some, expression);
      ASSERT_TRUE(few) << few.error().message;
      ASSERT_EQ(few->size(), some.size());
      for (std::int64_t id : some) EXPECT_EQ(few->at(id), expected.at(id)) << id;
    }
  }
}

TEST_F(Search, NearMatching) {
  index_.add({.id = "accent", .title = "Caf\xC3\xA9 talk", .date_ms = 1});
  index_.add({.id = "exact", .title = "cafe plans", .date_ms = 2});
  index_.add({.id = "piece", .title = "xxcafxx", .date_ms = 3});
  index_.add({.id = "other", .title = "r\xC3\xA9sum\xC3\xA9 review", .date_ms = 4});

  // Words of three letters have no near hits; "cafe" (two pieces) needs both.
  EXPECT_TRUE(run("caf")["near"].empty());
  const json cafe = run("cafe");
  EXPECT_EQ(hit_meetings(cafe), std::vector<std::string>{"exact"});  // the word table keeps accents
  EXPECT_EQ(near_meetings(cafe), std::vector<std::string>{"accent"});
  EXPECT_EQ(cafe["near"][0]["passage"]["snippet"], "\x02" "Caf\xC3\xA9\x03 talk");  // whole title, word marked
  EXPECT_EQ(cafe["near"][0]["share"], 1.0);

  // An accent variant in the query finds both spellings: one as a word hit, the other as near.
  const json resume = run("resume");
  EXPECT_TRUE(resume["hits"].empty());
  EXPECT_EQ(near_meetings(resume), std::vector<std::string>{"other"});
  EXPECT_TRUE(run("\"resume\"")["near"].empty());  // phrases have no near hits
}

TEST_F(Search, NearKeepsTextTheTrigramIndexFoldsOtherwise) {
  // U+01E1 folds to "a" for search but stays itself in the trigram index, which so holds only two
  // of the seven pieces of "marketing" for this title (rke, ket) where search finds four.
  index_.add({.id = "m", .title = "m\u01E1rket\u01E1ng"});
  index_.add({.id = "ascii", .title = "mxrketxng"});  // the same two pieces, and no more for search either
  const json marketing = run("marketing");
  EXPECT_EQ(near_meetings(marketing), std::vector<std::string>{"m"});
  EXPECT_EQ(marketing["near"][0]["share"], 4.0 / 7.0);
}

TEST_F(Search, NearReadsTheTextOfMeetingsTheRecordCannotClear) {
  index_.add({.id = "m", .title = "m\u01E1rket\u01E1ng"});
  EXPECT_EQ(near_meetings(run("marketing")), std::vector<std::string>{"m"});
  // A meeting recorded as folding alike is not read: the index holds two of the pieces, too few.
  index_.exec("UPDATE meeting_text SET folds_alike = 1");
  EXPECT_TRUE(run("marketing")["near"].empty());
  // A meeting without a row (as in a file written before the record) is read.
  index_.exec("DELETE FROM meeting_text");
  EXPECT_EQ(near_meetings(run("marketing")), std::vector<std::string>{"m"});
}

// A passage is read only where enough pieces stand close enough together for one of its
// meeting's word runs.
TEST_F(Search, NearReadsPassagesWhosePiecesFitInOneRun) {
  index_.add({.id = "m", .title = "plannina"});  // 5 of the 6 pieces of "planning", 8 characters
  struct Case {
    std::int64_t longest_run;
    bool found;
  };
  // Three pieces make a candidate; three pieces in a row span five characters.
  for (const Case c : {Case{8, true}, Case{5, true}, Case{4, false}, Case{2, false}}) {
    index_.exec(("UPDATE meeting_text SET longest_run = " + std::to_string(c.longest_run)).c_str());
    EXPECT_EQ(run("planning")["near"].size(), c.found ? 1u : 0u) << c.longest_run;
  }
}

// A word longer than any run of the meetings searched could match in share is not looked up at
// all (a pasted word of thousands of letters walked thousands of piece lists). A run of n
// characters shares at most n - 2 pieces; where a meeting's text may fold otherwise than the
// index, each character may fold into several.
TEST_F(Search, NearSkipsOnlyWordsNoRunCanShareEnoughOf) {
  // 80 letters with 78 distinct pieces: half of them, 39, make a candidate.
  const std::string word = "kemubcrdlsbqgbcnnchcrnbsdhuusbssmbhbrejnerdsjrvfdssugldrwcsbtgpvrnykosoljhzfwyhc";
  index_.add({.id = "m", .title = word.substr(0, 41) + " end"});  // a run of 41: 39 of the pieces
  struct Case {
    bool folds_alike;
    std::int64_t longest_run;
    bool found;
  };
  for (const Case c : {Case{true, 41, true}, Case{false, 6, true}, Case{false, 5, false}}) {
    index_.exec(("UPDATE meeting_text SET folds_alike = " + std::to_string(c.folds_alike ? 1 : 0) +
                 ", longest_run = " + std::to_string(c.longest_run)).c_str());
    EXPECT_EQ(near_meetings(run(word)), c.found ? std::vector<std::string>{"m"} : std::vector<std::string>{})
        << c.folds_alike << " " << c.longest_run;
  }
}

TEST_F(Search, NearHitsRankByShareThenScoreThenId) {
  // "planning" has 6 pieces; each title shares a different number of them.
  index_.add({.id = "a", .title = "plannxxx"});        // pla lan ann nnx: 3 of 6
  index_.add({.id = "b", .title = "plannina"});        // pla lan ann nni nin ina: 5 of 6
  index_.add({.id = "c", .title = "plannina"});
  index_.add({.id = "d", .title = "plxxning"});        // nin ing: 2 of 6, below the share
  const json answer = run("planning");
  ASSERT_EQ(answer["near"].size(), 3u);
  EXPECT_EQ(near_meetings(answer), (std::vector<std::string>{"b", "c", "a"}));
  EXPECT_EQ(answer["near"][1]["share"], 5.0 / 6.0);
  EXPECT_EQ(answer["near"][2]["share"], 0.5);
  EXPECT_EQ(run_params(json{{"q", "planning"}, {"near_share", 0.25}})["near"].size(), 4u);
}

// The near step scores its candidates without FTS5's bm25(): from where the pieces stand, the
// passages' sizes and how many passages hold each piece. Its scores must be the SQL function's to
// the bit, or passages of equal share would change places. Also where the passage ids lie too far
// apart to be counted in one array.
TEST_F(Search, NearScoresAreTheTrigramQuerysBm25) {
  for (const bool spread : {false, true}) {
    SCOPED_TRACE(spread ? "ids spread apart" : "ids packed");
    IndexFixture index;
    index.add({.id = "a", .title = "Planning the plan", .files = {{"transcript.txt", transcript({
                   "planning planning plannina", "a plan and a planet", "no match here at all"})}}});
    if (spread) {
      index.exec("INSERT INTO passages(id, meeting_id, file, source, line_start, line_end, text_sha) "
                 "VALUES (40000000, 'a', 'x', 'title', 0, 0, 'x')");
    }
    index.add({.id = "b", .title = "pl\xC3\xA1nning caf\xC3\xA9", .files = {{"notes.txt", "[00:00:01] planning for the planners, planning\n[00:00:02] plan it\n"}}});
    auto sizes = search::RowSizes::open(index.db(), "passages_fuzzy");
    ASSERT_TRUE(sizes);
    for (const char* word : {"planning", "plan", "planet"}) {
      const search::NearWord near_word(word);
      search::PieceQuery query{.least = 1, .any_piece = {}, .first = 1, .last = 50000000, .wanted = [](std::int64_t) { return true; }};
      auto scan = search::scan_pieces(index.db(), near_word.pieces(), query);
      ASSERT_TRUE(scan) << scan.error().message;
      const search::Bm25 bm25(scan->rows, scan->tokens, scan->holding);
      auto expected = index.db().prepare("SELECT rowid, bm25(passages_fuzzy) FROM passages_fuzzy WHERE passages_fuzzy MATCH ?1");
      ASSERT_TRUE(expected);
      expected->bind(1, search::piece_expression(near_word.pieces()));
      std::map<std::int64_t, double> sql_scores;
      ASSERT_TRUE(expected->each([&](sql::Stmt& row) { sql_scores[row.int64(0)] = row.real(1); }));
      std::map<std::int64_t, double> our_scores;
      for (const search::Holder& holder : scan->holders) {
        std::vector<double> frequency(near_word.pieces().size(), 0.0);
        for (const search::Spot& spot : holder.spots) frequency[spot.piece] += 1.0;
        auto size = sizes->of(holder.passage);
        ASSERT_TRUE(size);
        our_scores[holder.passage] = bm25.score(frequency.data(), *size);
      }
      EXPECT_GT(sql_scores.size(), 2u) << word;
      EXPECT_EQ(our_scores, sql_scores) << word;
    }
    if (spread) {
      // Passages on both sides of the gap are found.
      const std::vector<std::string> near = near_meetings(run_in(index, "planing"));
      EXPECT_EQ(std::set<std::string>(near.begin(), near.end()), (std::set<std::string>{"a", "b"}));
    }
  }
}

// What a walk of a word's pieces found: the passages holding enough of them, and where each of
// the candidates holds them.
using Spots = std::vector<std::tuple<std::uint32_t, int, int>>;
struct Found {
  std::vector<std::int64_t> holding;
  std::map<std::int64_t, Spots> holders;
  bool operator==(const Found&) const = default;
};

Found found_in(const sql::Sql<search::PieceScan>& scanned) {
  EXPECT_TRUE(scanned) << scanned.error().message;
  Found found;
  if (!scanned) return found;
  found.holding = scanned->holding;
  for (const search::Holder& holder : scanned->holders) {
    Spots& spots = found.holders[holder.passage];
    for (const search::Spot& spot : holder.spots) spots.emplace_back(spot.piece, spot.column, spot.offset);
  }
  return found;
}

// The word search's own passages are stepped through beside the walk, never asked about one by
// one: whichever of the holders are taken, the others are the candidates, with every place their
// pieces stand, and `wanted` hears only of those. Over a wide span the lists are walked twice
// (counting, then noting the candidates' spots); where the taken passages are half the span or
// more, once, and the answer is the same.
TEST_F(Search, NearWalkLeavesOutTakenPassagesWithoutAskingAboutThem) {
  // Six holders, and between them a passage holding one piece of the word, too few to count.
  for (int i = 0; i < 6; ++i) {
    index_.add({.id = "m" + std::to_string(i), .title = i % 2 ? "roadmop roadmap" : "roadmop"});
    if (i == 2) index_.add({.id = "one", .title = "mapping"});
  }
  index_.add({.id = "x", .title = "nothing near"});
  const search::NearWord near_word("roadmap");
  const auto scan = [&](std::int64_t first, std::int64_t last, std::span<const std::int64_t> taken,
                        std::vector<std::int64_t>* asked) {
    search::PieceQuery query{.least = 2, .any_piece = {}, .first = first, .last = last, .wanted = [asked](std::int64_t id) {
      asked->push_back(id);
      return true;
    }, .taken = taken};
    return found_in(search::scan_pieces(index_.db(), near_word.pieces(), query));
  };
  std::vector<std::int64_t> asked;
  const Found everything = scan(1, 1000, {}, &asked);
  ASSERT_EQ(everything.holders.size(), 6u);
  std::vector<std::int64_t> all;
  for (const auto& [id, spots] : everything.holders) all.push_back(id);
  ASSERT_EQ(asked, all);
  ASSERT_EQ(everything.holders.at(all[1]).size(), 2 * near_word.pieces().size() - 2);  // all but 2 pieces twice
  // Taken at the start, in the middle, at the end, every one, and ids that hold no piece; over the
  // wide span and over the holders' own.
  const std::vector<std::vector<std::int64_t>> cases = {
      {all[0]}, {all[1], all[2], all[4]}, {all[5]}, all, {0, all[3], all[5] + 1}, {all[0], all[2], all[3], all[4]}};
  for (const auto& [first, last] : {std::pair<std::int64_t, std::int64_t>{1, 1000}, {all.front(), all.back()}}) {
    for (const std::vector<std::int64_t>& taken : cases) {
      SCOPED_TRACE(::testing::PrintToString(taken) + " in " + std::to_string(first) + "-" + std::to_string(last));
      Found expected{everything.holding, {}};
      for (const auto& [id, spots] : everything.holders) {
        if (!std::binary_search(taken.begin(), taken.end(), id)) expected.holders[id] = spots;
      }
      std::vector<std::int64_t> expected_asked;
      for (const auto& [id, spots] : expected.holders) expected_asked.push_back(id);
      asked.clear();
      const Found found = scan(first, last, taken, &asked);
      EXPECT_EQ(found.holding, expected.holding);
      EXPECT_EQ(found.holders, expected.holders);
      EXPECT_EQ(asked, expected_asked);
    }
  }
}

// Which passages hold enough of a word's pieces, and where, does not depend on which of its pieces
// the index lacks or where in the word they stand: the walk is led in by one of the pieces, which
// may be in no passage, and it stops early only once no passage can come to hold enough. Every
// holder has each place of each piece, the last holder too; in the ranges where one piece is
// enough, a passage holding one is kept however few the others hold.
TEST_F(Search, NearWalkFindsEveryHolderWhicheverPiecesTheIndexLacks) {
  const std::vector<std::string> titles = {"roadmap", "roadmop", "xxdmap", "map", "roadmap map"};
  for (std::size_t i = 0; i < titles.size(); ++i) index_.add({.id = "m" + std::to_string(i), .title = titles[i]});
  std::map<std::string, std::int64_t> passage;
  auto read = index_.db().prepare("SELECT title, id FROM passages WHERE title IS NOT NULL");
  ASSERT_TRUE(read);
  ASSERT_TRUE(read->each([&](sql::Stmt& row) { passage[row.text(0)] = row.int64(1); }));
  ASSERT_EQ(passage.size(), titles.size());
  struct Case {
    std::string word;
    std::size_t least;
    std::vector<std::string> one_piece_enough;  // titles of the passages where one piece is enough
    std::vector<std::string> holders;
  };
  const std::vector<Case> cases = {
      {"roadmap", 5, {}, {"roadmap", "roadmap map"}},                    // every piece in the index
      {"zqroadmap", 5, {}, {"roadmap", "roadmap map"}},                  // the first two in no passage
      {"zqxroadmap", 3, {}, {"roadmap", "roadmop", "roadmap map"}},      // the first three
      {"roadmapzq", 5, {}, {"roadmap", "roadmap map"}},                  // the last two
      {"zqzroadmap", 5, {}, {"roadmap", "roadmap map"}},                 // enough only with every piece left
      {"zqzqzmap", 4, {}, {}},                                           // none can hold enough
      {"zqzqzmap", 4, {"map", "xxdmap"}, {"xxdmap", "map"}},             // one piece enough in some
      {"zqzqzq", 2, {}, {}},                                             // every piece in no passage
      {"dmap", 2, {}, {"roadmap", "xxdmap", "roadmap map"}},             // too few pieces to lead in by some
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word + " holding " + std::to_string(c.least));
    const search::NearWord near_word(c.word);
    search::PieceQuery query{.least = c.least, .any_piece = {}, .first = 1, .last = 1000,
                             .wanted = [](std::int64_t) { return true; }};
    for (const std::string& title : c.one_piece_enough) query.any_piece.emplace_back(passage[title], passage[title]);
    std::sort(query.any_piece.begin(), query.any_piece.end());
    const Found found = found_in(search::scan_pieces(index_.db(), near_word.pieces(), query));
    // Where each piece stands in each holder's title (column 0), and how many titles hold it.
    Found expected;
    for (const search::Piece piece : near_word.pieces()) {
      const std::string text = search::piece_text(piece);
      std::int64_t holding = 0;
      for (const std::string& title : titles) holding += title.find(text) != std::string::npos ? 1 : 0;
      expected.holding.push_back(holding);
    }
    for (const std::string& title : c.holders) {
      Spots& spots = expected.holders[passage[title]];
      for (std::size_t at = 0; at + 3 <= title.size(); ++at) {
        const auto piece = std::find(near_word.pieces().begin(), near_word.pieces().end(), search::pieces(title.substr(at, 3))[0]);
        if (piece != near_word.pieces().end()) {
          spots.emplace_back(static_cast<std::uint32_t>(piece - near_word.pieces().begin()), 0, static_cast<int>(at));
        }
      }
    }
    EXPECT_EQ(found.holders, expected.holders);
    if (!expected.holders.empty()) EXPECT_EQ(found.holding, expected.holding);
  }
}

// The holders that hold every piece of a word ("whole" holders) are had without the second walk of
// every list: whichever way they are asked for, they are the whole ones among the holders of a
// plain walk, each with every place of every piece, the piece walked first too (the walk takes the
// shortest lists first, whatever their place in the word). Where the whole holders
// are not asked for alone and do not settle the word, or are too few to try, the walk is the plain
// one; where only they are wanted, it stops once no passage can hold every piece.
TEST_F(Search, NearWalkForWholeHoldersFindsThemWithEveryPlace) {
  for (const char* title : {"roadmap", "roadmop", "xxdmap", "map", "roadmap map", "roadmaps road", "dmap and roadmap",
                            "road dmaps", "toadmap", "maproad"}) {
    index_.add({.id = title, .title = title});
  }
  // A piece of most words below ("map") held by more passages than the walk reads of a list to tell
  // how long it is.
  for (int i = 0; i < 80; ++i) index_.add({.id = "mapping" + std::to_string(i), .title = "mapping"});
  struct Case {
    std::string word;
    std::size_t least;
    std::size_t whole;  // whole holders among the plain walk's
  };
  const std::vector<Case> cases = {
      {"roadmap", 3, 4},    // roadmap, roadmap map, roadmaps road, dmap and roadmap; toadmap lacks the first
      {"dmap", 2, 7},       // the whole holders are most of the holders
      {"roadmop", 3, 1},    // one whole holder among many holding a piece fewer
      {"zqroadmap", 3, 0},  // no passage holds the first two pieces
      {"roadmapzq", 3, 0},  // nor the last two
      {"mapxroad", 2, 0},   // every piece held by some passage, none holds them all
      {"maproad", 3, 1},    // its first piece the commonest: the walk takes it last
  };
  const auto walk = [&](const search::NearWord& near_word, search::PieceQuery query) {
    return search::scan_pieces(index_.db(), near_word.pieces(), query);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    const search::NearWord near_word(c.word);
    const std::size_t pieces = near_word.pieces().size();
    search::PieceQuery plain{.least = c.least, .any_piece = {}, .first = 1, .last = 1000, .wanted = [](std::int64_t) { return true; }};
    const Found all = found_in(walk(near_word, plain));
    Found whole{all.holding, {}};
    for (const auto& [id, spots] : all.holders) {
      std::set<std::uint32_t> held;
      for (const auto& spot : spots) held.insert(std::get<0>(spot));
      if (held.size() == pieces) whole.holders[id] = spots;
    }
    ASSERT_EQ(whole.holders.size(), c.whole);

    search::PieceQuery only = plain;
    only.only_whole = true;
    const auto only_scan = walk(near_word, only);
    ASSERT_TRUE(only_scan);
    EXPECT_TRUE(only_scan->only_whole);
    EXPECT_EQ(found_in(only_scan).holders, whole.holders);
    if (c.whole > 0) EXPECT_EQ(only_scan->holding, all.holding);

    // Asked to settle: `settles` hears of the whole holders with every place; when it accepts them
    // they are the holders, else the walk is the plain one. Too few whole holders are not tried.
    for (const bool accepts : {true, false}) {
      for (const std::size_t settling : {std::size_t{1}, c.whole, c.whole + 1}) {
        SCOPED_TRACE(std::string(accepts ? "accepted" : "refused") + " trying at " + std::to_string(settling));
        search::PieceQuery asked = plain;
        asked.settling = settling;
        std::optional<Found> heard;
        asked.settles = [&](const search::PieceScan& scan) {
          heard = found_in(scan);
          return accepts;
        };
        const auto scan = walk(near_word, asked);
        ASSERT_TRUE(scan);
        const bool tried = c.whole > 0 && c.whole >= settling;
        EXPECT_EQ(heard.has_value(), tried);
        if (heard) EXPECT_EQ(*heard, whole);
        EXPECT_EQ(scan->only_whole, tried && accepts);
        EXPECT_EQ(found_in(scan), tried && accepts ? whole : all);
      }
    }
  }
}

// The near hits of a search over `words`, found the long way: every passage the trigram query of a
// word matches, scored by FTS5's own bm25 and read whole; each word keeps its best, offered in the
// words' order. As (meeting, passage, share, snippet).
using NearHit = std::tuple<std::string, std::int64_t, double, std::string>;
std::vector<NearHit> near_by_reading_all(sql::Db& db, const std::vector<std::string>& words) {
  search::NearCandidates all(0.5);
  for (const std::string& word : words) {
    search::NearWord near_word(word);
    auto matched = db.prepare("SELECT rowid, bm25(passages_fuzzy) FROM passages_fuzzy WHERE passages_fuzzy MATCH ?1");
    EXPECT_TRUE(matched);
    matched->bind(1, search::piece_expression(near_word.pieces()));
    std::vector<std::pair<std::int64_t, double>> scores;
    EXPECT_TRUE(matched->each([&](sql::Stmt& row) { scores.emplace_back(row.int64(0), row.real(1)); }));
    search::TopCandidates best(search::kNearMax);
    for (const auto& [passage, score] : scores) {
      auto text = db.prepare("SELECT COALESCE(title, body, '') FROM passages WHERE id = ?1");
      EXPECT_TRUE(text && text->bind(1, passage).step());
      auto candidate = all.match(near_word, passage, text->text(0));
      if (!candidate) continue;
      candidate->score = score;
      best.add(*candidate);
    }
    for (const search::Candidate& candidate : best.kept()) all.offer(candidate);
  }
  std::vector<NearHit> hits;
  for (const search::Candidate& candidate : all.best(search::kNearMax)) {
    auto row = db.prepare("SELECT meeting_id, COALESCE(title, body, '') FROM passages WHERE id = ?1");
    EXPECT_TRUE(row && row->bind(1, candidate.passage).step());
    hits.emplace_back(row->text(0), candidate.passage, candidate.share,
                      search::near_snippet(row->text(1), candidate.start, candidate.end));
  }
  return hits;
}

// The near step leaves out the holders that cannot change its answer: those of a word whose
// passages held whole fill its best with whole matches, and every holder but the whole ones once
// the answer is full of whole matches (the words are looked at longest first). Whatever it leaves
// out, the answer is the one every matching passage read whole gives. The addresses are one term
// each, so that the word search takes none of the passages.
TEST_F(Search, NearAnswerIsTheSameWhateverHoldersTheWalkLeavesOut) {
  const auto filler = [](char letter, std::size_t i) { return std::string(4 + i, letter); };
  for (std::size_t i = 0; i < 12; ++i) {
    // Held whole by twelve passages, each longer than the one before.
    index_.add({.id = "ms" + std::to_string(i), .title = "milestonesx " + filler('q', i)});
    // Two of three pieces of "lumen", in long passages, against "kavox" below in short ones.
    index_.add({.id = "lu" + std::to_string(i), .title = "lumex " + filler('w', i)});
    // Every piece of "roadmap", but no more than three in one word run.
    index_.add({.id = "rd" + std::to_string(i), .title = "roadm dmap"});
  }
  index_.add({.id = "bx", .title = "xbudget"});  // "budget" whole
  index_.add({.id = "b1", .title = "budgex"});   // three of its four pieces
  index_.add({.id = "b2", .title = "budgex"});
  for (const char* id : {"k0", "k1", "k2"}) index_.add({.id = id, .title = "kavox"});
  index_.add({.id = "rx", .title = "roadmax"});  // four of the five pieces of "roadmap" in one run

  struct Case {
    std::string q;
    std::vector<std::string> words;  // its near words
    std::vector<std::string> in;     // meetings the answer must hold
    std::vector<std::string> out;    // and must not
  };
  const std::vector<Case> cases = {
      // "milestones" is settled by its own whole holders; after it, only whole holders of
      // "budget" can rank, and the one there ranks first.
      {"milestones/budget", {"milestones", "budget"}, {"bx", "ms0"}, {"b1", "b2"}},
      {"budget/milestones", {"budget", "milestones"}, {"bx", "ms0"}, {"b1", "b2"}},
      // The answer is full of passages sharing two pieces of three, so the holders of "kavor"
      // sharing as much still rank, and on score before those of "lumen".
      {"lumen/kavor", {"lumen", "kavor"}, {"k0", "k1", "k2"}, {}},
      // Twelve whole holders of "roadmap" but none shares it whole in one run: every holder is read.
      {"roadmap", {"roadmap"}, {"rx"}, {}},
      {"budget", {"budget"}, {"bx", "b1", "b2"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.q);
    const json answer = run(c.q);
    EXPECT_EQ(answer["hit_count"], 0u);
    std::vector<NearHit> near;
    for (const json& hit : answer["near"]) {
      near.emplace_back(hit["meeting"]["id"], hit["passage"]["passage"], hit["share"], hit["passage"]["snippet"]);
    }
    EXPECT_EQ(near, near_by_reading_all(index_.db(), c.words));
    const std::vector<std::string> meetings = near_meetings(answer);
    for (const std::string& id : c.in) EXPECT_NE(std::find(meetings.begin(), meetings.end(), id), meetings.end()) << id;
    for (const std::string& id : c.out) EXPECT_EQ(std::find(meetings.begin(), meetings.end(), id), meetings.end()) << id;
  }
}

// The words of one search share the lists of their common pieces: where the lists are walked once,
// a later word reads a piece an earlier word walked, and finds what walking it would. Over a wide
// span (the lists walked twice) nothing is kept, and the answer is the same.
TEST_F(Search, NearWordsOfOneSearchShareTheirPieceLists) {
  for (int i = 0; i < 6; ++i) {
    index_.add({.id = "m" + std::to_string(i), .title = i % 2 ? "roadmop roadmap" : "mapping the roadmap"});
    if (i == 2) index_.add({.id = "one", .title = "mapping"});
  }
  index_.add({.id = "x", .title = "nothing near"});
  const auto scan = [&](std::string_view word, std::int64_t first, std::int64_t last, std::span<const std::int64_t> taken,
                        search::PieceLists* lists) {
    const search::NearWord near_word(word);
    search::PieceQuery query{.least = 1, .any_piece = {}, .first = first, .last = last,
                             .wanted = [](std::int64_t) { return true; }, .taken = taken};
    return found_in(search::scan_pieces(index_.db(), near_word.pieces(), query, lists));
  };
  auto bounds = index_.db().prepare("SELECT min(rowid), max(rowid) FROM passages_fuzzy");
  ASSERT_TRUE(bounds && bounds->step());
  const std::int64_t first = bounds->int64(0);
  const std::int64_t last = bounds->int64(1);
  // All but two passages taken: the lists are walked once.
  std::vector<std::int64_t> most;
  for (std::int64_t id = first; id <= last; ++id) {
    if (id != first + 1 && id != last) most.push_back(id);
  }
  struct Case {
    std::string earlier;
    std::string later;
  };
  const std::vector<Case> cases = {
      {"roadmop", "roadmap"},  // all but one piece shared
      {"mapping", "roadmap"},  // one piece shared
      {"roadmap", "roadmap"},  // the same word again
      {"planning", "roadmap"},  // none shared
  };
  for (const Case& c : cases) {
    for (const bool once : {true, false}) {
      SCOPED_TRACE(c.earlier + " then " + c.later + (once ? ", walked once" : ", walked twice"));
      const std::span<const std::int64_t> taken = once ? std::span<const std::int64_t>(most) : std::span<const std::int64_t>();
      const std::int64_t span_last = once ? last : last + 1000;
      const Found alone = scan(c.later, first, span_last, taken, nullptr);
      search::PieceLists lists;
      EXPECT_EQ(scan(c.earlier, first, span_last, taken, &lists), scan(c.earlier, first, span_last, taken, nullptr));
      EXPECT_EQ(lists.size(), once ? search::NearWord(c.earlier).pieces().size() : 0u);
      EXPECT_EQ(scan(c.later, first, span_last, taken, &lists), alone);
    }
  }
}

TEST_F(Search, NearIsCappedAtTen) {
  for (int i = 0; i < 12; ++i) index_.add({.id = "m" + std::to_string(10 + i), .title = "roadmop"});
  const json answer = run("roadmap");
  EXPECT_EQ(answer["near"].size(), search::kNearMax);
  EXPECT_EQ(answer["near"][0]["meeting"]["id"], "m10");  // equal share and score: passage id order
}

TEST_F(Search, WordHitLinesReadBackHoldTheirPassage) {
  std::vector<std::string> lines;
  for (int i = 0; i < 30; ++i) lines.push_back(i % 7 == 0 ? "the milestone slipped again" : "filler talk here");
  const std::string text = "# Title: Sync\n# Date: x\n" + std::string(40, '-') + "\n" + transcript(lines);
  index_.add({.id = "m", .title = "Sync", .files = {{"transcript.txt", text}, {"summary_en.txt", "milestone\n\nmilestone two\n"}}});
  const json answer = run_params(json{{"q", "milestone"}, {"limit", 100}});
  ASSERT_EQ(answer["hits"].size(), 1u);
  const json& hit = answer["hits"][0];
  EXPECT_EQ(hit["more"], 4);
  ASSERT_EQ(hit["passages"].size(), 3u);
  for (const json& passage : hit["passages"]) {
    const json read = std::get<json>(list::read_lines(
        index_.db(), {{"id", "m"}, {"file", passage["file"]}, {"from", passage["line_start"]}, {"to", passage["line_end"]}},
        list::kReadLinesBudget));
    std::string joined;
    for (const json& line : read["lines"]) joined += line.get<std::string>() + "\n";
    EXPECT_NE(joined.find("milestone"), std::string::npos) << passage.dump();
    EXPECT_EQ(read["to"], passage["line_end"]);
  }
}

}  // namespace
