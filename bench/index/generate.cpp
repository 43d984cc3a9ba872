// Writes a deterministic set of meeting folders as the web UI writes them: meeting.json in its
// variants (full, minimal, with a calendar event, an uploaded file, a link import, a half-written
// one), transcripts of "[hh:mm:ss] YOU:/THEM:" lines under an optional header, notes, summaries,
// translations, picture descriptions, pictures and audio placeholders.
//
//   zemly-index-gen --out DIR --meetings N [--minutes M] [--seed S]
//
// The same arguments always give the same bytes and modification times (the index reports both). A
// transcript has one caption about every 4 s of meeting time, so --minutes 60 gives hour-long
// meetings.

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

// A small, fully specified generator (SplitMix64), so the output never depends on the standard
// library's distributions.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
  bool chance(unsigned percent) { return below(100) < percent; }

 private:
  std::uint64_t state_;
};

// Picks an index with probability proportional to its integer weight; integer sums keep the
// draws the same on every machine.
class WeightedPick {
 public:
  explicit WeightedPick(const std::vector<std::uint64_t>& weights) {
    std::uint64_t total = 0;
    for (std::uint64_t weight : weights) cumulative_.push_back(total += weight);
  }
  std::size_t operator()(Random& random) const {
    std::uint64_t at = random.next() % cumulative_.back();
    return static_cast<std::size_t>(std::upper_bound(cumulative_.begin(), cumulative_.end(), at) -
                                    cumulative_.begin());
  }

 private:
  std::vector<std::uint64_t> cumulative_;
};

// A speech-like vocabulary: real common English words at the top ranks (a few accented ones among
// them), then made-up words of 2 to 12 letters drawn with English letter frequencies. Words are
// drawn by Zipf's law (rank^-1), so a few words fill most of the text and most words are rare,
// and a rare word shares few of its letter runs with an average sentence.
// An expression makes at most one draw: compilers order the operands of `+` differently, and the
// folders of a seed must match the bench's golden answers whichever compiler built the generator.
class Words {
 public:
  static constexpr std::size_t size = 20'000;

  Words() : zipf_(zipf_weights()) {
    const char* common[] = {
        "the",    "i",     "you",    "and",   "to",     "a",      "that",   "it",     "we",     "of",
        "is",     "so",    "yeah",   "in",    "this",   "just",   "have",   "for",    "know",   "think",
        "but",    "on",    "what",   "be",    "not",    "do",     "they",   "like",   "about",  "there",
        "can",    "with",  "going",  "if",    "okay",   "right",  "would",  "really", "was",    "one",
        "all",    "get",   "people", "maybe", "because", "should", "need",  "week",   "team",   "plan",
        "next",   "budget", "review", "launch", "price", "data",   "yes",    "café",   "møte",   "naïve"};
    std::unordered_set<std::string> seen;
    for (const char* word : common) {
      list_.emplace_back(word);
      seen.insert(word);
    }
    // English letter frequencies in tenths of a percent, a to z.
    const WeightedPick letter({82, 15, 28, 43, 127, 22, 20, 61, 70, 2, 8, 40, 24,
                               67, 75, 19, 1,  60, 63, 91, 28, 10, 24, 2, 20, 1});
    // Lengths 2 to 12: most made-up words have five to eight letters.
    const WeightedPick length({2, 6, 10, 13, 14, 14, 12, 10, 8, 6, 5});
    Random random(0x766f636162ULL);  // the vocabulary is the same for every seed
    while (list_.size() < size) {
      std::string word(2 + length(random), ' ');
      for (char& c : word) c = static_cast<char>('a' + letter(random));
      if (seen.insert(word).second) list_.push_back(std::move(word));
    }
  }

  const std::string& pick() { return list_[zipf_(*random_)]; }

  std::string sentence(std::size_t min_words, std::size_t max_words) {
    std::size_t count = min_words + random_->below(max_words - min_words + 1);
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
      if (i > 0) text += ' ';
      text += pick();
    }
    return text;
  }

  // The draws come from this meeting's own stream.
  void use(Random& random) { random_ = &random; }

 private:
  static std::vector<std::uint64_t> zipf_weights() {
    std::vector<std::uint64_t> weights;
    for (std::uint64_t rank = 1; rank <= size; ++rank) weights.push_back((std::uint64_t{1} << 40) / rank);
    return weights;
  }

  WeightedPick zipf_;
  Random* random_ = nullptr;
  std::vector<std::string> list_;
};

std::string two(unsigned value) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "%02u", value % 100);
  return buffer;
}

std::string clock_text(unsigned seconds) {
  return two(seconds / 3600 % 24) + ":" + two(seconds / 60 % 60) + ":" + two(seconds % 60);
}

// Every file's and folder's modification time: 2025-01-01 00:00:00 UTC.
constexpr std::time_t kModified = 1735689600;

void set_modified(const std::filesystem::path& path) {
  const struct timespec times[2] = {{kModified, 0}, {kModified, 0}};
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

void write(const std::filesystem::path& path, const std::string& bytes) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  set_modified(path);
}

struct Meeting {
  std::string title;
  std::string folder;
  std::string started_iso;
  unsigned start_seconds;  // local clock time of day
  unsigned length_seconds;
};

Meeting plan(std::size_t index, Random& random, Words& words, unsigned minutes) {
  Meeting m;
  const std::string second = words.pick();
  m.title = words.pick() + "-" + second;
  unsigned day = static_cast<unsigned>(index % 28) + 1;
  unsigned month = static_cast<unsigned>(index / 28 % 12) + 1;
  unsigned year = 2024 + static_cast<unsigned>(index / 336 % 3);
  m.start_seconds = 8 * 3600 + static_cast<unsigned>(random.below(9 * 3600));
  m.length_seconds = minutes * 60;
  std::string date = std::to_string(year) + "-" + two(month) + "-" + two(day);
  std::string time = two(m.start_seconds / 3600) + two(m.start_seconds / 60 % 60) + two(m.start_seconds % 60);
  m.folder = m.title + "_" + date + "_" + time;
  if (index > 0 && index % 97 == 0) m.folder += "_" + std::to_string(index);  // a name without a date
  m.started_iso = date + "T" + clock_text(m.start_seconds) + ".123Z";
  return m;
}

std::string meeting_json(std::size_t index, const Meeting& m, Random& random, Words& words, unsigned photos) {
  switch (index % 10) {
    case 0: return "{\"schemaVersion\":2,\"startedAt\":\"" + m.started_iso + "\"}\n";
    case 1: return "{\"schemaVersion\":2,\"name\":\"" + m.title + "\",\"startedAt\":";  // half written
    case 2:
      return "{\"schemaVersion\":2,\"name\":\"" + m.title + "\",\"startedAt\":\"" + m.started_iso +
             "\",\"source\":\"file-upload\",\"recordedBy\":\"zemly-kest\"}\n";
    default: break;
  }
  std::string visuals;
  for (unsigned p = 1; p <= photos; ++p) {
    if (p > 1) visuals += ",";
    visuals += "{\"file\":\"photo_" + two(p) + ".jpg\",\"status\":\"described\"" +
               (random.chance(50) ? std::string(",\"kind\":\"screenshot\"") : std::string()) + "}";
  }
  const std::string topic = words.sentence(2, 5);
  const std::string third = words.pick();
  const std::string second = words.pick();
  const std::string participants = words.pick() + ", " + second + "; " + third;
  std::string json = "{\n  \"schemaVersion\": 2,\n  \"name\": \"" + m.title + "\",\n  \"participants\": \"" +
                     participants + "\",\n  \"topic\": \"" + topic + "\",\n  \"startedAt\": \"" + m.started_iso +
                     "\",\n  \"dual\": " + (index % 2 ? "true" : "false") + ",\n  \"durationSeconds\": " +
                     std::to_string(m.length_seconds) + ",\n";
  if (photos > 0) json += "  \"visuals\": [" + visuals + "],\n";
  if (index % 3 == 0) {
    const std::string attendee = words.pick();
    const std::string organizer = words.pick();
    json += "  \"calendarEvent\": {\"title\": \"" + words.sentence(2, 4) + "\", \"organizer\": \"" + organizer +
            "\", \"attendees\": [{\"name\": \"" + attendee + "\", \"email\": \"a@example.com\"}]},\n";
  }
  json += "  \"recordedBy\": \"zemly-kest\"\n}\n";
  return json;
}

void generate_meeting(const std::filesystem::path& out, std::size_t index, Random& random, Words& words,
                      unsigned minutes) {
  Meeting m = plan(index, random, words, minutes);
  std::filesystem::path folder = out / m.folder;
  std::filesystem::create_directories(folder);
  unsigned photos = index % 4 == 0 ? 0 : static_cast<unsigned>(random.below(5));

  write(folder / "meeting.json", meeting_json(index, m, random, words, photos));
  if (index % 10 == 4) write(folder / "import.json", "{}");
  if (index % 7 == 0) write(folder / "zemly-account.json", "{\"zemlyAccount\":true,\"eventId\":\"e\"}");

  std::string transcript;
  if (index % 2 == 0) {
    transcript = "# Meeting: " + m.title + "\n# Topic: " + words.sentence(2, 5) + "\n" + std::string(40, '-') + "\n";
  }
  std::string translated;
  for (unsigned t = 0; t < m.length_seconds; t += 2 + static_cast<unsigned>(random.below(5))) {
    std::string stamp = "[" + clock_text(m.start_seconds + t) + "] ";
    const char* side = index % 2 ? (random.chance(50) ? "YOU: " : "THEM: ") : "";
    transcript += stamp + side + words.sentence(4, 22) + "\n";
    if (index % 5 == 1 && random.chance(30)) translated += stamp + "[src 1,2] " + words.sentence(4, 18) + "\n";
  }
  write(folder / "transcript.txt", transcript);
  if (!translated.empty()) write(folder / "translated_nb.txt", translated);

  std::string notes;
  for (unsigned n = 0; n < 3 + random.below(8); ++n) {
    notes += "[" + clock_text(m.start_seconds + n * 300) + "] " + words.sentence(3, 15) + "\n";
    if (random.chance(30)) notes += words.sentence(3, 10) + "\n";
  }
  write(folder / "notes.txt", notes);

  if (index % 3 != 2) {
    std::string summary;
    for (int paragraph = 0; paragraph < 3; ++paragraph) {
      if (paragraph > 0) summary += "\n";
      for (int line = 0; line < 4; ++line) summary += words.sentence(8, 20) + "\n";
    }
    write(folder / "summary_en.txt", summary);
  }

  std::string visual;
  for (unsigned p = 1; p <= photos; ++p) {
    std::string name = "photo_" + two(p) + ".jpg";
    write(folder / name, std::string(2048 + random.below(4096), static_cast<char>('a' + p)));
    const std::string detail = words.sentence(3, 8);
    visual += "[" + clock_text(m.start_seconds + p * 60) + "] " + name + ": " + words.sentence(5, 12) + " \xC2\xB6 " +
              detail + "\n";
  }
  if (!visual.empty()) write(folder / "visual.txt", visual);
  if (index % 2 == 1) write(folder / "audio_you.mp3", std::string(4096, '\0'));
  // A meeting without a usable date takes its folder's time: the folder's time is set once its
  // files are written, or the index would date it by the hour it was generated.
  set_modified(folder);
}

int usage() {
  std::fprintf(stderr, "usage: zemly-index-gen --out DIR --meetings N [--minutes M] [--seed S]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path out;
  std::size_t meetings = 0;
  unsigned minutes = 60;
  std::uint64_t seed = 1;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string option = argv[i];
    std::string value = argv[i + 1];
    if (option == "--out") {
      out = value;
    } else if (option == "--meetings") {
      meetings = std::stoul(value);
    } else if (option == "--minutes") {
      minutes = static_cast<unsigned>(std::stoul(value));
    } else if (option == "--seed") {
      seed = std::stoull(value);
    } else {
      return usage();
    }
  }
  if (out.empty() || meetings == 0 || argc % 2 == 0) return usage();
  std::filesystem::create_directories(out);
  Words words;
  for (std::size_t i = 0; i < meetings; ++i) {
    Random random(seed * 1'000'003 + i);  // one stream per meeting: tiers share their first meetings
    words.use(random);
    generate_meeting(out, i, random, words, minutes);
  }
  return 0;
}
