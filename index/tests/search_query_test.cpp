/*
 * Pins down how request parameters become a checked query, and how query text becomes terms, a
 * full-text expression, trigram pieces and word runs. Most tests are tables of cases run through
 * one loop, which prints the input or the expected text so that a failure names its row. The
 * parameter tests go through `from_params`; the others hand literal text or terms straight to the
 * free functions, so a fault in splitting does not show up as a fault in the expression.
 */
#include "index/search_query.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using nlohmann::json;
using search::SearchQuery;
using search::Term;

// An empty result means the parameters were accepted, so one table can hold accepted and refused
// cases side by side.
std::string error_of(const json& params) {
  auto query = SearchQuery::from_params(params);
  return query ? "" : query.error();
}

TEST(SearchParams, FaultsAndTheirMessages) {
  struct Case {
    const char* params;
    const char* error;
  };
  // A missing q is reported only after the keys that are present have been judged: with "zzz" and
  // a bad "sort" and no q, the sort message wins. A wrong type in "near_share" is no fault, so the
  // last case gets as far as the missing q.
  const Case cases[] = {
      {R"([])", "params must be an object"},
      {R"(null)", "params must be an object"},
      {R"({})", "q is required"},
      {R"({"q": 5})", "q must be a string"},
      {R"({"q": "x", "limit": 0})", "limit must be a whole number of 1 or more"},
      {R"({"q": "x", "limit": 2.5})", "limit must be a whole number of 1 or more"},
      {R"({"q": "x", "limit": -1})", "limit must be a whole number of 1 or more"},
      {R"({"q": "x", "limit": "3"})", "limit must be a whole number of 1 or more"},
      {R"({"q": "x", "sort": "Date"})", "sort must be relevance or date"},
      {R"({"q": "x", "near_max": 3})", "unknown parameter"},
      {R"({"q": "x", "common_share": 0.1})", "unknown parameter"},
      {R"({"q": "x", "filters": {"kind": "Live"}})", "kind must be live, upload or link"},
      // The first faulty key in byte order decides: "limit" < "q" < "sort".
      {R"({"sort": "x", "q": 1, "limit": 0})", "limit must be a whole number of 1 or more"},
      {R"({"sort": "x", "q": 1})", "q must be a string"},
      {R"({"zzz": 1, "sort": "x"})", "sort must be relevance or date"},
      {R"({"near_share": "x", "limit": 1})", "q is required"},
  };
  // `error_of` returns a std::string, so this compares contents and not pointers.
  for (const Case& c : cases) EXPECT_EQ(error_of(json::parse(c.params)), c.error) << c.params;
}

// Both limits are tested at their edge: 16 terms pass and 17 fail, 16384 bytes pass and 16385
// fail.
TEST(SearchParams, TheWorkOfOneQueryIsBounded) {
  struct Case {
    std::string q;
    const char* error;
  };
  std::string sixteen, seventeen;
  // The words differ, w0 to w15, so the count does not depend on how repeats are treated. The
  // quoted phrase added below holds two words but counts as one term, the seventeenth.
  for (int i = 0; i < 16; ++i) sixteen += "w" + std::to_string(i) + " ";
  seventeen = sixteen + "\"last one\"";
  const Case cases[] = {
      {sixteen, ""},
      {seventeen, "q has too many terms"},
      {std::string(16384, 'a'), ""},
      {std::string(16385, 'a'), "q is too long"},
  };
  // The text can be 16385 bytes long, so only its start is printed.
  for (const Case& c : cases) EXPECT_EQ(error_of(json{{"q", c.q}}), c.error) << c.q.substr(0, 40);
}

TEST(SearchParams, ValuesDefaultsAndIgnoredKeys) {
  struct Case {
    const char* params;
    std::uint32_t limit;
    double near_share;
    std::uint32_t common_floor;
    search::Sort sort;
  };
  // A limit that is too large is lowered to 100, not refused. A near_share outside the range above
  // 0 and up to 1, or of the wrong type, silently gives 0.5. A common_floor does the same with
  // 2000; 10.0 falls back too, because JSON reads it as a floating-point number.
  const Case cases[] = {
      {R"({"q": ""})", 20, 0.5, 2000, search::Sort::relevance},
      {R"({"q": "a", "limit": 500, "sort": "date"})", 100, 0.5, 2000, search::Sort::date},
      {R"({"q": "a", "limit": 7, "sort": "relevance"})", 7, 0.5, 2000, search::Sort::relevance},
      {R"({"q": "a", "near_share": 1.5})", 20, 0.5, 2000, search::Sort::relevance},
      {R"({"q": "a", "near_share": 0})", 20, 0.5, 2000, search::Sort::relevance},
      {R"({"q": "a", "near_share": "0.7"})", 20, 0.5, 2000, search::Sort::relevance},
      {R"({"q": "a", "near_share": 1})", 20, 1.0, 2000, search::Sort::relevance},
      {R"({"q": "a", "near_share": 0.25})", 20, 0.25, 2000, search::Sort::relevance},
      {R"({"q": "a", "common_floor": 0})", 20, 0.5, 0, search::Sort::relevance},
      {R"({"q": "a", "common_floor": 1000000000})", 20, 0.5, 1000000000, search::Sort::relevance},
      {R"({"q": "a", "common_floor": 2000000000})", 20, 0.5, 2000, search::Sort::relevance},
      {R"({"q": "a", "common_floor": -5})", 20, 0.5, 2000, search::Sort::relevance},
      {R"({"q": "a", "common_floor": 10.0})", 20, 0.5, 2000, search::Sort::relevance},
  };
  for (const Case& c : cases) {
    auto query = SearchQuery::from_params(json::parse(c.params));
    // `query.error()` is evaluated only if the assertion fails, so it is not called on a query
    // that holds a value.
    ASSERT_TRUE(query) << c.params << ": " << query.error();
    EXPECT_EQ(query->limit, c.limit) << c.params;
    EXPECT_EQ(query->near_share, c.near_share) << c.params;
    EXPECT_EQ(query->common_floor, c.common_floor) << c.params;
    EXPECT_EQ(query->sort, c.sort) << c.params;
  }
}

// The text of q keeps its case, outer spaces and quote, while the person filter is lowered.
TEST(SearchParams, QAndFiltersAreKept) {
  auto query = SearchQuery::from_params(json::parse(R"({"q": " Ab\"c ", "filters": {"person": "ANNA", "to": 5}})"));
  ASSERT_TRUE(query);
  EXPECT_EQ(query->q, " Ab\"c ");
  EXPECT_EQ(query->filters.person, "anna");
  EXPECT_EQ(query->filters.to, 5);
}

TEST(SearchTerms, SplitsAtWhiteSpaceOutsideQuotes) {
  struct Case {
    std::string q;
    std::vector<Term> terms;
  };
  // A quote ends the word before it, so a"b"c gives three terms, and an unclosed quote runs to the
  // end. Terms of punctuation alone are dropped. Phrases lose their outer spaces but keep the
  // inner ones. The ideographic space and the no-break space split as well.
  const Case cases[] = {
      {"budget \"next year\" plan", {{"budget", false}, {"next year", true}, {"plan", false}}},
      {"budget \"next year", {{"budget", false}, {"next year", true}}},
      {"-- ... !!", {}},
      {"", {}},
      {"c++ rocks", {{"c++", false}, {"rocks", false}}},
      {"re-org", {{"re-org", false}}},
      {"a\"b\"c", {{"a", false}, {"b", true}, {"c", false}}},
      {"\" spaced  out \"", {{"spaced  out", true}}},
      {"\"\" \"--\" x", {{"x", false}}},
      {"one\xE3\x80\x80two\xC2\xA0three", {{"one", false}, {"two", false}, {"three", false}}},
      {"caf\xC3\xA9", {{"caf\xC3\xA9", false}}},
  };
  for (const Case& c : cases) EXPECT_EQ(search::split_terms(c.q), c.terms) << c.q;
}

TEST(SearchTerms, QuotedDoublesQuotes) {
  EXPECT_EQ(search::quoted("plain"), "\"plain\"");
  EXPECT_EQ(search::quoted("say \"hi\""), "\"say \"\"hi\"\"\"");
  EXPECT_EQ(search::quoted(""), "\"\"");
  // The length is given because a plain literal would end at the zero byte; that byte comes out as
  // a space.
  EXPECT_EQ(search::quoted(std::string("a\0b", 3)), "\"a b\"");
}

TEST(SearchTerms, WordExpressionPrefixesOnlyAPlainLastTerm) {
  struct Case {
    std::vector<Term> terms;
    std::vector<bool> common;
    std::string expression;
  };
  // `common` runs parallel to `terms`, and a common term is left out. The prefix star belongs to
  // the last term of the query, not to the last one left: with "the" dropped from the end, "plan"
  // gets no star. If every term is common, the expression is empty.
  const Case cases[] = {
      {{{"budget", false}}, {false}, "\"budget\" *"},
      {{{"a", false}}, {false}, "\"a\""},
      {{{"c++", false}}, {false}, "\"c++\""},
      {{{"ab", false}}, {false}, "\"ab\" *"},
      {{{"\xC3\xA9t", false}}, {false}, "\"\xC3\xA9t\" *"},
      {{{"plan", false}, {"next year", true}}, {false, false}, "\"plan\" OR \"next year\""},
      {{{"the", false}, {"plan", false}}, {false, false}, "\"the\" OR \"plan\" *"},
      {{{"plan", false}, {"the", false}}, {false, true}, "\"plan\""},
      {{{"the", false}, {"plan", false}}, {true, false}, "\"plan\" *"},
      {{{"the", false}, {"a", false}}, {true, true}, ""},
      {{{"say \"x\"", true}}, {false}, "\"say \"\"x\"\"\""},
  };
  for (const Case& c : cases) EXPECT_EQ(search::word_expression(c.terms, c.common), c.expression) << c.expression;
}

TEST(SearchPieces, FoldedTrigrams) {
  EXPECT_EQ(search::pieces("caf\xC3\xA9"), search::pieces("CAFE"));
  EXPECT_EQ(search::pieces("caf\xC3\xA9").size(), 2u);
  // The accent may be part of the letter or a combining mark after it; both fold away.
  EXPECT_EQ(search::pieces("cafe\xCC\x81"), search::pieces("cafe"));
  EXPECT_TRUE(search::pieces("ab").empty());
  EXPECT_TRUE(search::pieces("").empty());
  // Repeated pieces are kept once, in order of first appearance.
  const std::vector<search::Piece> banana = search::pieces("banana");
  ASSERT_EQ(banana.size(), 3u);
  EXPECT_EQ(search::piece_text(banana[0]), "ban");
  EXPECT_EQ(search::piece_text(banana[1]), "ana");
  EXPECT_EQ(search::piece_text(banana[2]), "nan");
  // Spaces and punctuation are characters of a piece.
  const std::vector<search::Piece> spaced = search::pieces("a b");
  ASSERT_EQ(spaced.size(), 1u);
  EXPECT_EQ(search::piece_text(spaced[0]), "a b");
  // The sharp s is not folded to "ss", and pieces count characters, not bytes: these three
  // characters take five bytes and make one piece.
  EXPECT_EQ(search::piece_text(search::pieces("\xC3\x9F\xC3\x9Fx")[0]), "\xC3\x9F\xC3\x9Fx");
}

TEST(SearchPieces, WordRuns) {
  using Runs = std::vector<std::string_view>;
  EXPECT_EQ(search::word_runs("re-org, now!"), (Runs{"re", "org", "now"}));
  EXPECT_EQ(search::word_runs("caf\xC3\xA9\xE2\x80\xA6x"), (Runs{"caf\xC3\xA9", "x"}));
  // Unlike in `pieces`, a combining accent ends the run here, while the composed letter stays
  // inside its word.
  EXPECT_EQ(search::word_runs("e\xCC\x81t\xC3\xA9"), (Runs{"e", "t\xC3\xA9"}));
  EXPECT_EQ(search::word_runs(" -- "), Runs{});
}

}  // namespace
