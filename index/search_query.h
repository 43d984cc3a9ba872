#pragma once

// What search does to a request before it touches the database: reading the parameters, splitting
// the query text into terms, quoting a term for FTS5, and the trigram pieces of the folded text
// that near matching compares.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/text.h"
#include "index/list.h"
#include "common/result.h"

namespace search {

enum class Sort { relevance, date };

// The most a query may ask: its text in bytes and its terms. Every term runs queries of its own,
// and a pasted page of text would hold the query thread (and every request behind it) for minutes.
inline constexpr std::size_t kMaxQueryBytes = 16384;
inline constexpr std::size_t kMaxTerms = 16;

struct SearchQuery {
  std::string q;
  list::Filters filters;
  std::uint32_t limit = 20;
  double near_share = 0.5;
  std::uint32_t common_floor = 2000;
  Sort sort = Sort::relevance;

  // Reads the params of a search request; the error is a short English sentence.
  static common::Result<SearchQuery, std::string> from_params(const nlohmann::json& params);
};

// One term of the query text, as typed (trimmed, never folded).
struct Term {
  std::string text;
  bool phrase = false;

  bool operator==(const Term&) const = default;
};

// Takes the buffer's text and empties the buffer; keeps the trimmed text as a term when it holds
// at least one alphanumeric character.
void push_term(std::vector<Term>& terms, std::string& buffer, bool phrase);

// Splits the query text at white space outside double quotes; quoted text becomes a phrase, also
// when its closing quote is missing.
std::vector<Term> split_terms(std::string_view q);

// The text as an FTS5 string: whatever it holds, it is matched as text and never read as syntax.
// Double quotes are doubled; a NUL becomes a blank.
std::string quoted(std::string_view text);

// The FTS5 expression of the word search: each term that is not common, quoted, joined with
// " OR "; the last term of the query searches as a prefix when it is no phrase and holds at least
// two alphanumeric characters. Empty when every term is left out.
std::string word_expression(const std::vector<Term>& terms, const std::vector<bool>& common);

// Whether word_expression writes the term at `i` as a prefix (" *" after it).
bool as_prefix(const std::vector<Term>& terms, std::size_t i);

using common::text::fold;

// Three folded characters packed into one integer (21 bits each), so that comparing pieces costs
// one integer comparison and no allocation.
using Piece = std::uint64_t;

inline Piece pack(char32_t a, char32_t b, char32_t c) {
  return (static_cast<Piece>(a) << 42) | (static_cast<Piece>(b) << 21) | static_cast<Piece>(c);
}

// The piece as UTF-8 text (for the trigram query).
std::string piece_text(Piece piece);

// The distinct three-character pieces of the folded text, in order of first appearance.
std::vector<Piece> pieces(std::string_view text);

// The same for a text that is already folded.
std::vector<Piece> pieces_of_folded(std::u32string_view folded);

// The maximal runs of alphanumeric characters of a text, as slices of it.
std::vector<std::string_view> word_runs(std::string_view text);

}  // namespace search
