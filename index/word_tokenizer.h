#pragma once

// The word table's tokenizer: FTS5's unicode61, except that runs of Han and Kana characters are
// cut into overlapping pairs of characters. Chinese and Japanese are written without spaces, so
// unicode61 makes a whole clause one token and a word inside it is never found; a word of two or
// more characters is found as the pairs it is made of, wherever it stands in a clause.
//
// In a passage every character of a run stands at a position of its own, with the pair it starts
// at the same position (the last character has no pair): a passage's size is its characters, and
// a one-character query finds the character. A query's run of n >= 2 characters is the phrase of
// its n - 1 pairs and its last character: what it finds is the run itself, and what is marked in a
// snippet is exactly the run. Every other token is unicode61's, unchanged.

#include <sqlite3.h>

#include <string_view>


namespace search {

// The tokenizer's name in `tokenize=` of a full-text table; its arguments are unicode61's.
inline constexpr std::string_view kWordTokenizer = "zemly_words";

// Whether the code point is one of the characters cut into pairs: Han (with its iteration and zero
// marks), Hiragana and Katakana (half-width forms included).
bool is_paired(char32_t code_point);

// Makes the tokenizer known to the connection of `api`; every connection to the index needs it
// before it reads or writes the word table.
int register_word_tokenizer(fts5_api* api);

}  // namespace search
