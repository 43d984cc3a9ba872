/*
 * Checks the JSON parameters of a search and prepares query text for both word and trigram
 * matching. SearchQuery::from_params bounds the input and runs split_terms just to count the
 * terms; the query keeps the text as it came. split_terms collects characters in a buffer that
 * push_term empties at each boundary, and word_expression turns such terms into an FTS5 expression
 * by way of quoted and as_prefix. For near matching, pieces folds a text and packs its trigrams,
 * and piece_text unpacks one again. Nothing here keeps state between calls.
 */
#include "index/search_query.h"

#include <algorithm>
#include <utility>

namespace search {
namespace {

using nlohmann::json;
using common::err;

// The two caps act differently: a larger limit is lowered to this one, while a common_floor above
// its cap is ignored.
constexpr std::uint32_t kMaxLimit = 100;
constexpr std::uint64_t kMaxCommonFloor = 1'000'000'000;

std::size_t alphanumeric_count(std::string_view text) {
  std::size_t count = 0;
  while (!text.empty()) {
    const common::text::Decoded d = common::text::decode(text);
    if (common::text::is_alphanumeric(d.code_point)) ++count;
    text.remove_prefix(d.length);
  }
  return count;
}

}  // namespace

common::Result<SearchQuery, std::string> SearchQuery::from_params(const json& params) {
  if (!params.is_object()) return err(std::string("params must be an object"));
  SearchQuery query;
  bool has_q = false;
  // The object's keys come in ascending byte order, so among several faults the first key decides.
  for (const auto& [key, value] : params.items()) {
    if (key == "q") {
      if (!value.is_string()) return err(std::string("q must be a string"));
      query.q = value.get<std::string>();
      // Each term costs its own queries: the work of one search stays bounded.
      if (query.q.size() > kMaxQueryBytes) return err(std::string("q is too long"));
      if (split_terms(query.q).size() > kMaxTerms) return err(std::string("q has too many terms"));
      has_q = true;
    } else if (key == "sort") {
      // A JSON value that is no string equals neither word, so this test refuses wrong types as
      // well.
      if (value != "relevance" && value != "date") return err(std::string("sort must be relevance or date"));
      query.sort = value == "date" ? Sort::date : Sort::relevance;
    } else if (key == "limit") {
      const auto limit = list::whole_number(value);
      if (!limit || *limit == 0) return err(std::string("limit must be a whole number of 1 or more"));
      // The minimum is taken in 64 bits before narrowing: 4294967297 becomes 100, where a cast
      // alone would make it 1.
      query.limit = static_cast<std::uint32_t>(std::min<std::uint64_t>(*limit, kMaxLimit));
    } else if (key == "filters") {
      auto filters = list::Filters::from_value(value);
      if (!filters) return err(std::move(filters.error().message));
      query.filters = std::move(*filters);
    } else if (key == "near_share") {
      // An unusable share or floor is ignored and the default stays.
      if (value.is_number() && value.get<double>() > 0 && value.get<double>() <= 1) query.near_share = value.get<double>();
    } else if (key == "common_floor") {
      const auto floor = list::whole_number(value);
      if (floor && *floor <= kMaxCommonFloor) query.common_floor = static_cast<std::uint32_t>(*floor);
    } else {
      return err(std::string("unknown parameter"));
    }
  }
  if (!has_q) return err(std::string("q is required"));
  return query;
}

void push_term(std::vector<Term>& terms, std::string& buffer, bool phrase) {
  // The buffer is emptied even when its text is then dropped, so a term of mere punctuation such
  // as -- leaves nothing behind for the next one.
  const std::string text = std::exchange(buffer, std::string());
  if (common::text::has_alphanumeric(text)) terms.push_back({std::string(common::text::trim(text)), phrase});
}

std::vector<Term> split_terms(std::string_view q) {
  std::vector<Term> terms;
  std::string buffer;
  bool in_quotes = false;
  while (!q.empty()) {
    const common::text::Decoded d = common::text::decode(q);
    if (d.code_point == U'"') {
      // The term is pushed before the flag flips, so it gets the state it was typed in. The text
      // ab"c d" e gives ab, the phrase c d, and e: a quote also ends a term in the middle of a
      // word.
      push_term(terms, buffer, in_quotes);
      in_quotes = !in_quotes;
    } else if (!in_quotes && common::text::is_white_space(d.code_point)) {
      push_term(terms, buffer, false);
    } else {
      buffer.append(q.substr(0, d.length));
    }
    q.remove_prefix(d.length);
  }
  // The end of the text closes the last term; after an unclosed quote in_quotes is still set and
  // makes it a phrase.
  push_term(terms, buffer, in_quotes);
  return terms;
}

std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    // FTS5 reads its expression only up to a NUL, which would leave the string unterminated; both
    // NUL and a blank only separate tokens inside the string, so a blank keeps the meaning.
    out += c == '\0' ? ' ' : c;
    // The second quote follows the one just copied: a"b is written as "a""b".
    if (c == '"') out += '"';
  }
  out += '"';
  return out;
}

std::string word_expression(const std::vector<Term>& terms, const std::vector<bool>& common) {
  std::string expression;
  for (std::size_t i = 0; i < terms.size(); ++i) {
    // `common` is indexed in step with `terms` and needs an entry for each of them.
    if (common[i]) continue;
    // Testing the expression instead of the index avoids a leading OR when the first terms are
    // skipped.
    if (!expression.empty()) expression += " OR ";
    expression += search::quoted(terms[i].text);
    if (as_prefix(terms, i)) expression += " *";
  }
  return expression;
}

bool as_prefix(const std::vector<Term>& terms, std::size_t i) {
  // The position counts all terms, common ones included. When the last term is left out as common,
  // the one before it does not become a prefix in its place.
  return i + 1 == terms.size() && !terms[i].phrase && alphanumeric_count(terms[i].text) >= 2;
}

std::string piece_text(Piece piece) {
  // Undoes pack: 21 bits hold every Unicode code point, as the highest is 0x10FFFF, and the shifts
  // run from the first character to the last.
  constexpr Piece kMask = (Piece{1} << 21) - 1;
  std::string out;
  for (int shift : {42, 21, 0}) common::text::append_utf8(out, static_cast<char32_t>((piece >> shift) & kMask));
  return out;
}

std::vector<Piece> pieces_of_folded(std::u32string_view folded) {
  std::vector<Piece> out;
  // Adding to i instead of subtracting from the size keeps a text shorter than three characters
  // from wrapping the unsigned bound; it yields no pieces.
  for (std::size_t i = 0; i + 3 <= folded.size(); ++i) {
    const Piece piece = pack(folded[i], folded[i + 1], folded[i + 2]);
    if (std::find(out.begin(), out.end(), piece) == out.end()) out.push_back(piece);
  }
  return out;
}

// The folded text is cut as one sequence, without the split into alphanumeric runs that
// NearWord::best_run makes.
std::vector<Piece> pieces(std::string_view text) { return pieces_of_folded(common::text::fold_code_points(text)); }

// The slices point into the caller's text, which must outlive them.
std::vector<std::string_view> word_runs(std::string_view text) {
  std::vector<std::string_view> runs;
  std::size_t start = 0;
  bool in_run = false;
  for (std::size_t at = 0; at < text.size();) {
    const common::text::Decoded d = common::text::decode(text.substr(at));
    const bool alphanumeric = common::text::is_alphanumeric(d.code_point);
    if (alphanumeric && !in_run) start = at;
    if (!alphanumeric && in_run) runs.push_back(text.substr(start, at - start));
    in_run = alphanumeric;
    at += d.length;
  }
  if (in_run) runs.push_back(text.substr(start));
  return runs;
}

}  // namespace search
