/*
 * Checks reading a range of lines from a stored text file: how lines are numbered, where a range
 * ends, and how a byte budget cuts the answer short. Each test reads the same small file, written
 * anew before it. A read ends in JSON, a parameter error or not found, and most tests go through
 * the helper that expects JSON.
 */
#include "index/list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "index/tests/list_fixture.h"

namespace {

using nlohmann::json;
using testing_support::IndexFixture;

class ReadLines : public ::testing::Test {
 protected:
  void SetUp() override {
    // A byte-order mark, carriage returns, an empty line, a quote that JSON escapes, and a last
    // line still being written (no line feed), which is not a line yet.
    index_.add({.id = "m",
                .files = {{"notes.txt", "\xEF\xBB\xBF" "one\r\ntwo \"2\"\n\nfour\r\nfive\npartial"}}});
  }

  list::ReadLines read(const std::string& params, std::size_t budget = list::kReadLinesBudget) {
    return list::read_lines(index_.db(), json::parse(params), budget);
  }

  // Any other outcome is recorded as a failure and gives a null json instead of throwing from
  // std::get.
  json answer(const std::string& params, std::size_t budget = list::kReadLinesBudget) {
    list::ReadLines result = read(params, budget);
    EXPECT_TRUE(std::holds_alternative<json>(result)) << params;
    return std::holds_alternative<json>(result) ? std::get<json>(result) : json();
  }

  IndexFixture index_;
};

// The fp holds the stored size, 35 bytes, which counts the byte-order mark, the carriage returns
// and the unfinished line, though none of them shows in the lines. A `to` past the end comes back
// as the last line, 5.
TEST_F(ReadLines, NumbersLinesAsThePassagesDo) {
  EXPECT_EQ(answer(R"({"id": "m", "file": "notes.txt"})"), json::parse(R"({"file": "notes.txt", "fp": "35-1001",
      "from": 1, "lines": ["one", "two \"2\"", "", "four", "five"], "to": 5, "total": 5, "truncated": false})"));
  EXPECT_EQ(answer(R"({"id": "m", "file": "notes.txt", "from": 2, "to": 4})")["lines"],
            json::parse(R"(["two \"2\"", "", "four"])"));
  const json tail = answer(R"({"id": "m", "file": "notes.txt", "from": 4, "to": 99})");
  EXPECT_EQ(tail["lines"], json::parse(R"(["four", "five"])"));
  EXPECT_EQ(tail["to"], 5);
}

TEST_F(ReadLines, FromBeyondTheEndGivesNoLines) {
  const json beyond = answer(R"({"id": "m", "file": "notes.txt", "from": 9})");
  EXPECT_EQ(beyond["lines"], json::array());
  // An empty range ends at `from` - 1, here 9 - 1, even though the file has only 5 lines.
  EXPECT_EQ(beyond["to"], 8);
  EXPECT_EQ(beyond["total"], 5);
  EXPECT_EQ(beyond["truncated"], false);
}

TEST_F(ReadLines, ParameterErrorsAndNotFound) {
  const char* faulty[] = {
      R"([])",
      R"({"file": "notes.txt"})",
      R"({"id": 1, "file": "notes.txt"})",
      R"({"id": "m"})",
      R"({"id": "m", "file": "notes.txt", "from": 0})",
      R"({"id": "m", "file": "notes.txt", "from": 1.5})",
      R"({"id": "m", "file": "notes.txt", "to": -1})",
      R"({"id": "m", "file": "notes.txt", "from": 3, "to": 2})",
  };
  for (const char* params : faulty) EXPECT_TRUE(std::holds_alternative<list::ParamError>(read(params))) << params;
  // Well-formed requests: the first names an unknown meeting, the second a file that the known
  // meeting does not have.
  for (const char* params : {R"({"id": "x", "file": "notes.txt"})", R"({"id": "m", "file": "transcript.txt"})"}) {
    EXPECT_TRUE(std::holds_alternative<list::NotFound>(read(params))) << params;
  }
}

TEST_F(ReadLines, BudgetCountsTheEscapedJsonForm) {
  // ["one","two \"2\""] is 2 + 5 + 1 + 11 = 19 bytes: a budget of 19 takes two lines, 18 only one.
  const json two = answer(R"({"id": "m", "file": "notes.txt"})", 19);
  EXPECT_EQ(two["lines"], json::parse(R"(["one", "two \"2\""])"));
  EXPECT_EQ(two["to"], 2);
  EXPECT_EQ(two["truncated"], true);
  EXPECT_EQ(json(two["lines"]).dump().size(), 19u);

  const json one = answer(R"({"id": "m", "file": "notes.txt"})", 18);
  // "one" takes 2 + 5 = 7 bytes with the brackets; the comma and the second line add 12, which
  // makes 19 and passes 18.
  EXPECT_EQ(one["lines"], json::parse(R"(["one"])"));
  EXPECT_EQ(one["truncated"], true);

  // Continuing from `to` + 1 picks up where the truncated answer stopped.
  const json rest = answer(R"({"id": "m", "file": "notes.txt", "from": 3})", 19);
  // 2 + 2 + 1 + 6 + 1 + 6 = 18 bytes, so all the remaining lines fit and nothing is cut.
  EXPECT_EQ(rest["lines"], json::parse(R"(["", "four", "five"])"));
  EXPECT_EQ(rest["truncated"], false);

  // Two bytes hold the brackets alone. `to` is again `from` - 1, and `truncated` tells this apart
  // from a `from` beyond the end.
  const json none = answer(R"({"id": "m", "file": "notes.txt"})", 2);
  EXPECT_EQ(none["lines"], json::array());
  EXPECT_EQ(none["to"], 0);
  EXPECT_EQ(none["truncated"], true);
}

}  // namespace
