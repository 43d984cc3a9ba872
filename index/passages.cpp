/*
 * Turns the text of one meeting file into passages and gives each its hash. A file name goes
 * through file_kind for its source and language; cut then splits the text with lines and handles
 * each line by source. Notes and visual lines become passages one for one, while transcript,
 * summary and translation lines go through a Joiner, which gathers neighbouring lines until a
 * break is due. Both ways end in passage, which hashes the body before it replaces the search's
 * mark characters. The pieces in between are views into the caller's text, so that text must stay
 * alive until cut returns.
 */
#include "index/passages.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>

#include "common/text.h"

namespace passages {

namespace {

using common::text::trim;

// The search marks a match with U+0002 before it and U+0003 after it; the same characters inside
// the indexed text would mark words that did not match. They become spaces, which the word search
// treats as it treats them: as separators.
std::string without_marks(std::string text) {
  // One byte is swapped for one byte, so lengths and positions stay the same. In UTF-8 these two
  // values never occur inside a longer character, so no other character is damaged.
  std::replace_if(text.begin(), text.end(), [](char c) { return c == '\x02' || c == '\x03'; }, ' ');
  return text;
}

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kHeaderRule = "----------------------------------------";  // 40 '-'
constexpr std::size_t kMaxLanguageLength = 16;

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

bool is_language(std::string_view code) {
  // The empty code is refused here, which is what turns down a name such as "summary_.txt".
  if (code.empty() || code.size() > kMaxLanguageLength) return false;
  for (char c : code) {
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!letter && !is_ascii_digit(c) && c != '-') return false;
  }
  return true;
}

// "<prefix><language>.txt" → the language, when it is one.
std::optional<std::string> language_of(std::string_view name, std::string_view prefix) {
  constexpr std::string_view kSuffix = ".txt";
  // The length test keeps prefix and suffix from overlapping, and so keeps the length computed
  // below from wrapping under zero. With "summary_en.txt", 14 characters less 8 and 4 leave the 2
  // of "en".
  if (name.size() < prefix.size() + kSuffix.size() || !name.starts_with(prefix) || !name.ends_with(kSuffix)) {
    return std::nullopt;
  }
  std::string_view code = name.substr(prefix.size(), name.size() - prefix.size() - kSuffix.size());
  if (!is_language(code)) return std::nullopt;
  return std::string(code);
}

// A line that begins "[hh:mm:ss] " (any digits): the time and the rest after the blank.
struct Stamped {
  std::optional<std::string> at;
  std::string_view rest;
};

Stamped split_time(std::string_view line) {
  bool stamped = line.size() >= 11 && line[0] == '[' && line[3] == ':' && line[6] == ':' && line[9] == ']' &&
                 line[10] == ' ';
  // The length was tested first, and the && stops reading characters once a test has failed, so a
  // short line is never read past its end.
  for (std::size_t i : {1, 2, 4, 5, 7, 8}) stamped = stamped && is_ascii_digit(line[i]);
  if (!stamped) return {std::nullopt, line};
  return {std::string(line.substr(1, 8)), line.substr(11)};
}

bool is_blank(std::string_view line) { return trim(line).empty(); }

// Screenshot descriptions keep their lines joined by " ¶ "; a passage shows them on lines again.
std::string restore_pilcrow_lines(std::string_view text) {
  constexpr std::string_view kJoint = " \xC2\xB6 ";
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0;;) {
    std::size_t found = text.find(kJoint, pos);
    // Without a further joint, found is npos and the count is huge; substr cuts it to what is
    // left, so the tail is appended before the loop ends. In "a ¶ b" the joint is found at 1 and
    // is 4 bytes long, so the next search starts at 5.
    out.append(text.substr(pos, found - pos));
    if (found == std::string_view::npos) break;
    out.push_back('\n');
    pos = found + kJoint.size();
  }
  return out;
}

std::string join(const std::vector<std::string_view>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out.append(separator);
    out.append(parts[i]);
  }
  return out;
}

// The passage being collected while a transcript, summary or translation is cut.
struct Cur {
  std::vector<std::string_view> texts;
  std::optional<std::string> at;
  std::optional<std::string> speaker;
  std::size_t words = 0;
  std::uint32_t first = 0;
  std::uint32_t last = 0;
};

// Cuts the joined kinds of text: transcript, summary and translation lines.
class Joiner {
 public:
  Joiner(std::string_view file, Source source, const std::optional<std::string>& lang, std::vector<Passage>& out)
      : file_(file), source_(source), lang_(lang), limit_(source == Source::summary ? 120 : 60), out_(out) {}

  void add(std::uint32_t number, std::string_view rest, std::optional<std::string> at) {
    std::string_view text = strip_src(rest);
    std::optional<std::string> speaker;
    if (text.starts_with("YOU: ")) {
      text.remove_prefix(5);
      speaker = "you";
    }
    if (text.starts_with("THEM: ")) {
      text.remove_prefix(6);
      speaker = "them";
    }
    // The label is cut from the text for every source, but the speaker is kept for transcripts
    // alone. Summary and translation lines therefore all compare as having no speaker and are
    // split by length or close.
    if (source_ != Source::transcript) speaker.reset();
    // A source tag may stand before the speaker label or after it, so it is stripped a second time
    // once the label is gone.
    text = trim(strip_src(text));
    if (text.empty()) return;
    std::size_t words = common::text::count_words(text);

    // The limit is tested only when a line is to be joined, so a single line longer than the limit
    // still becomes one whole passage. With the limit of 60, an open passage of 40 words takes a
    // line of 20 but not one of 21. A joined line's own time is dropped, as the passage keeps that
    // of its first line.
    if (cur_ && cur_->speaker == speaker && cur_->words + words <= limit_) {
      cur_->texts.push_back(text);
      cur_->last = number;
      cur_->words += words;
      return;
    }
    close();
    cur_ = Cur{{text}, std::move(at), std::move(speaker), words, number, number};
  }

  void close() {
    if (!cur_) return;
    out_.push_back(passage(file_, source_, lang_, cur_->first, cur_->last, std::move(cur_->at),
                           std::move(cur_->speaker), std::nullopt, std::nullopt, join(cur_->texts, "\n")));
    cur_.reset();
  }

 private:
  std::string_view file_;
  Source source_;
  const std::optional<std::string>& lang_;
  std::size_t limit_;
  std::vector<Passage>& out_;
  std::optional<Cur> cur_;
};

// Number of the first line of a transcript after its header (the "#" lines and the rule after
// them), counted from 0.
std::size_t header_end(const std::vector<std::string_view>& all) {
  std::size_t header = 0;
  while (header < all.size() && !all[header].empty() && all[header].front() == '#') ++header;
  // The rule is skipped only after at least one "#" line; a text that begins with the rule keeps
  // it as content.
  if (header > 0 && header < all.size() && all[header] == kHeaderRule) ++header;
  return header;
}

}  // namespace

std::string_view source_word(Source source) {
  switch (source) {
    case Source::title: return "title";
    case Source::transcript: return "transcript";
    case Source::notes: return "notes";
    case Source::visual: return "visual";
    case Source::summary: return "summary";
    case Source::translation: return "translation";
  }
  // Reached only by a value outside the enumeration.
  return "title";
}

std::optional<FileKind> file_kind(std::string_view name) {
  if (name == "transcript.txt") return FileKind{Source::transcript, std::nullopt};
  if (name == "notes.txt") return FileKind{Source::notes, std::nullopt};
  if (name == "visual.txt") return FileKind{Source::visual, std::nullopt};
  if (auto lang = language_of(name, "summary_")) return FileKind{Source::summary, std::move(lang)};
  if (auto lang = language_of(name, "translated_")) return FileKind{Source::translation, std::move(lang)};
  return std::nullopt;
}

std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t last_feed = text.rfind('\n');
  if (last_feed == std::string_view::npos) return out;
  // Cutting at the last line feed drops an unfinished last line: "a\nb" gives "a" alone. A text of
  // one line feed gives one empty line, and a text without any gives none.
  std::string_view body = text.substr(0, last_feed);
  if (body.starts_with(kByteOrderMark)) body.remove_prefix(kByteOrderMark.size());
  for (std::size_t pos = 0;;) {
    std::size_t feed = body.find('\n', pos);
    std::string_view line = body.substr(pos, feed == std::string_view::npos ? std::string_view::npos : feed - pos);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    if (feed == std::string_view::npos) break;
    pos = feed + 1;
  }
  return out;
}

std::vector<std::string> header_values(std::string_view text) {
  std::vector<std::string> values;
  for (std::string_view line : lines(text)) {
    if (line.empty() || line.front() != '#') break;
    std::size_t colon = line.find(": ");
    // The first ": " divides name and value, so "# A: b: c" gives "b: c". A line without one gives
    // its whole text after the leading "#" signs.
    if (colon != std::string_view::npos) {
      values.emplace_back(trim(line.substr(colon + 2)));
    } else {
      // A line of "#" signs alone yields npos here; the min turns that into the line's length,
      // leaving an empty value.
      line.remove_prefix(std::min(line.find_first_not_of('#'), line.size()));
      values.emplace_back(trim(line));
    }
  }
  return values;
}

Passage title(const std::vector<std::string>& values) {
  std::vector<std::string_view> kept;
  for (const std::string& value : values) {
    std::string_view trimmed = trim(value);
    // Compared after trimming, so texts that differ only in outer blanks count once, at their
    // first place. The linear search also keeps the caller's order.
    if (trimmed.empty() || std::find(kept.begin(), kept.end(), trimmed) != kept.end()) continue;
    kept.push_back(trimmed);
  }
  Passage out;
  out.source = Source::title;
  std::string text = join(kept, "\n");
  out.text_sha = sha(text);
  out.title = without_marks(std::move(text));
  return out;
}

std::vector<Passage> cut(std::string_view file, Source source, const std::optional<std::string>& lang,
                         std::string_view text, const VisualKinds& kinds) {
  std::vector<Passage> out;
  std::vector<std::string_view> all = lines(text);
  std::size_t first = source == Source::transcript ? header_end(all) : 0;
  Joiner joiner(file, source, lang, out);

  for (std::size_t i = first; i < all.size(); ++i) {
    std::string_view line = all[i];
    // Counted from the start of the file, not from the end of the header, so a passage's line
    // numbers fit the file itself.
    auto number = static_cast<std::uint32_t>(i + 1);
    if (is_blank(line)) {
      // A blank line ends a summary passage. In a transcript or translation it is passed over, so
      // a passage may run across it and its line range then includes it.
      if (source == Source::summary) joiner.close();
      continue;
    }
    // Summary lines are not searched for a time, so a bracketed time there stays in the text.
    Stamped stamped = source == Source::summary ? Stamped{std::nullopt, line} : split_time(line);

    if (source == Source::notes) {
      std::string_view body = trim(stamped.rest);
      if (body.empty()) continue;
      out.push_back(passage(file, source, lang, number, number, std::move(stamped.at), std::nullopt,
                            std::nullopt, std::nullopt, std::string(body)));
    } else if (source == Source::visual) {
      std::optional<std::string> photo;
      std::optional<std::string> kind;
      std::string_view body = stamped.rest;
      if (std::size_t colon = body.find(": "); colon != std::string_view::npos) {
        photo = std::string(trim(body.substr(0, colon)));
        auto known = kinds.find(*photo);
        // A picture that the map does not know counts as a photo. A line without ": " gets neither
        // picture nor kind, and its whole rest is the body.
        kind = known != kinds.end() ? known->second : "photo";
        body = body.substr(colon + 2);
      }
      out.push_back(passage(file, source, lang, number, number, std::move(stamped.at), std::nullopt,
                            std::move(photo), std::move(kind), restore_pilcrow_lines(trim(body))));
    } else {
      joiner.add(number, stamped.rest, std::move(stamped.at));
    }
  }
  // Writes the last open passage; for notes and visual text nothing is open and this does nothing.
  joiner.close();
  return out;
}

Passage passage(std::string_view file, Source source, const std::optional<std::string>& lang,
                std::uint32_t first_line, std::uint32_t last_line, std::optional<std::string> at,
                std::optional<std::string> speaker, std::optional<std::string> photo,
                std::optional<std::string> visual_kind, std::string body) {
  Passage out;
  out.file = std::string(file);
  out.source = source;
  out.lang = lang;
  out.line_start = first_line;
  out.line_end = last_line;
  out.at = std::move(at);
  out.speaker = std::move(speaker);
  out.photo = std::move(photo);
  out.visual_kind = std::move(visual_kind);
  // Must come before the move below. The hash is of the text as cut, so it can differ from a hash
  // of the stored body where mark characters were replaced.
  out.text_sha = sha(body);
  out.body = without_marks(std::move(body));
  return out;
}

std::string sha(std::string_view bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (unsigned int i = 0; i < size; ++i) {
    // High half first, so that the byte 0xAF becomes "af".
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0x0f]);
  }
  return out;
}

std::string_view strip_src(std::string_view text) {
  if (text.size() <= 4 || !text.starts_with("[src ")) return text;
  std::size_t end = text.find("] ");
  // A tag that is never closed by "] " is left in place as ordinary text.
  return end == std::string_view::npos ? text : text.substr(end + 2);
}

}  // namespace passages
