// Cross-check of the whole path from meeting folders to word hits: for rare words, the meetings
// that search finds are exactly the folders in which a plain case-insensitive text search finds
// the word.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "index/scan.h"
#include "index/search.h"
#include "index/tests/files.h"
#include "testing/support/temp_dir.h"

namespace {

using nlohmann::json;
using testing_support::read_file;
using zemly::testing::TempDir;
using testing_support::write_file;

struct QuietObserver : scan::ScanObserver {
  void progress(std::uint64_t, std::uint64_t) override {}
};

class Words {
 public:
  explicit Words(std::uint32_t seed) : random_(seed) {}

  // A word of `length` lower-case letters starting with `first`.
  std::string word(char first, std::size_t length) {
    std::string out(1, first);
    while (out.size() < length) out += static_cast<char>('a' + random_() % 26);
    return out;
  }
  std::size_t below(std::size_t bound) { return random_() % bound; }

 private:
  std::mt19937 random_;
};

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// The folders whose files hold the word, compared without case: what `grep -l -i -r` reports.
std::set<std::string> folders_holding(const std::filesystem::path& events, const std::string& word) {
  std::set<std::string> found;
  for (const auto& folder : std::filesystem::directory_iterator(events)) {
    for (const auto& file : std::filesystem::directory_iterator(folder.path())) {
      if (lower(read_file(file.path())).find(word) != std::string::npos) found.insert(folder.path().filename());
    }
  }
  return found;
}

TEST(SearchCrossCheck, RareWordHitsMatchAPlainTextSearch) {
  TempDir dir;
  const std::filesystem::path events = dir / "events";
  Words words(20240611);

  // Ordinary words never start with 'q'; rare words do and all have 8 letters, so that no rare word
  // is the start of another word and the prefix search of a last term finds only the word itself.
  std::vector<std::string> ordinary;
  for (int i = 0; i < 300; ++i) ordinary.push_back(words.word(static_cast<char>('a' + i % 16), 3 + words.below(7)));
  std::vector<std::string> rare;
  for (int i = 0; i < 60; ++i) rare.push_back(words.word('q', 8));

  // Rare words are written in lower case, capitalised or in capitals.
  const auto spelled = [&](std::string word) {
    const auto upper = [](unsigned char c) { return static_cast<char>(std::toupper(c)); };
    switch (words.below(3)) {
      case 1:
        word[0] = upper(word[0]);
        break;
      case 2:
        std::transform(word.begin(), word.end(), word.begin(), upper);
        break;
    }
    return word;
  };
  const auto line = [&] {
    std::string text;
    for (int w = 0; w < 8; ++w) {
      if (!text.empty()) text += words.below(5) == 0 ? ", " : " ";
      text += words.below(120) == 0 ? spelled(rare[words.below(rare.size())]) : ordinary[words.below(ordinary.size())];
    }
    return text + ".";
  };

  for (int m = 0; m < 40; ++m) {
    const std::filesystem::path folder = events / ("2025-01-" + std::to_string(10 + m % 18) + "-meeting-" + std::to_string(m));
    write_file(folder / "meeting.json", R"({"participants": "Ann, Bob"})");
    std::string transcript;
    for (int l = 0; l < 30; ++l) transcript += "[10:00:" + std::to_string(10 + l) + "] " + (l % 3 ? "YOU: " : "THEM: ") + line() + "\n";
    write_file(folder / "transcript.txt", transcript);
    if (m % 2) write_file(folder / "notes.txt", line() + "\n" + line() + "\n");
    if (m % 3 == 0) write_file(folder / "summary_en.txt", line() + "\n\n" + line() + "\n");
    if (m % 5 == 0) write_file(folder / "visual.txt", "[10:00:00] photo_1.jpg: " + line() + " \xC2\xB6 " + line() + "\n");
  }

  auto opened = store::Store::open(dir / "index" / "meetings.sqlite");
  ASSERT_TRUE(opened);
  store::Store& st = opened->first;
  QuietObserver observer;
  ASSERT_TRUE(scan::scan(st, events, 16 * 1024 * 1024, observer));
  auto reader = st.reader();
  ASSERT_TRUE(reader);

  std::size_t checked = 0;
  for (const std::string& word : rare) {
    const std::set<std::string> expected = folders_holding(events, word);
    if (expected.empty() || expected.size() > 5) continue;
    auto query = search::SearchQuery::from_params(json{{"q", word}, {"limit", 100}});
    ASSERT_TRUE(query);
    auto answer = search::search(reader->db(), *query);
    ASSERT_TRUE(answer) << answer.error().message;
    std::set<std::string> found;
    for (const json& hit : (*answer)["hits"]) found.insert(hit["meeting"]["id"].get<std::string>());
    EXPECT_EQ(found, expected) << word;
    EXPECT_EQ((*answer)["meeting_count"], expected.size()) << word;
    ++checked;
  }
  EXPECT_GE(checked, 20u);
}

}  // namespace
