#pragma once

// The passage cutter: turns the text files of a meeting folder into passages, the runs of lines
// that the index stores and that search ranks and shows. Also classifies the file names of a
// meeting folder, splits a text into its complete lines and reads a transcript's header values.
// Pure: no input or output, no database.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace passages {

// The kind of text a passage comes from, in this declared order.
enum class Source : std::uint8_t { title, transcript, notes, visual, summary, translation };

// The word stored in the database and written to JSON.
std::string_view source_word(Source source);

struct Passage {
  std::string file;  // empty for the title passage
  Source source = Source::title;
  std::optional<std::string> lang;
  std::uint32_t line_start = 0;  // 1-based; 0 for the title passage
  std::uint32_t line_end = 0;
  std::optional<std::string> at;  // "hh:mm:ss" of the first line
  std::optional<std::string> speaker;
  std::optional<std::string> photo;
  std::optional<std::string> visual_kind;
  std::optional<std::string> title;  // title passage only
  std::optional<std::string> body;   // every other passage
  std::string text_sha;

  bool operator==(const Passage&) const = default;
};

// Picture file name → "photo" or "screenshot", from the meeting's meeting.json.
using VisualKinds = std::map<std::string, std::string, std::less<>>;

struct FileKind {
  Source source;
  std::optional<std::string> lang;
};

// The kind of a meeting folder file that the index reads, or nothing for any other name.
std::optional<FileKind> file_kind(std::string_view name);

// The complete lines of a text: only lines that end in a line feed count, a leading byte-order
// mark is dropped and one carriage return before each line feed is removed.
std::vector<std::string_view> lines(std::string_view text);

// The values of the "# Name: value" header lines at the top of a transcript.
std::vector<std::string> header_values(std::string_view text);

// The meeting's title passage from its title texts, in the caller's order.
Passage title(const std::vector<std::string>& values);

// Cuts one file's text into passages in line order.
std::vector<Passage> cut(std::string_view file, Source source, const std::optional<std::string>& lang,
                         std::string_view text, const VisualKinds& kinds);

// A body passage; `text_sha` is computed from the body.
Passage passage(std::string_view file, Source source, const std::optional<std::string>& lang,
                std::uint32_t first_line, std::uint32_t last_line, std::optional<std::string> at,
                std::optional<std::string> speaker, std::optional<std::string> photo,
                std::optional<std::string> visual_kind, std::string body);

// SHA-256 of the bytes as 64 lower-case hexadecimal digits.
std::string sha(std::string_view bytes);

// The text without a leading source-reference tag "[src …] ".
std::string_view strip_src(std::string_view text);

}  // namespace passages
