#pragma once

#include <memory>
#include <string_view>
#include <unordered_map>

#include "index/sql.h"

namespace search {

// Whether the trigram index folds the characters of a text as search does. Where every
// alphanumeric character of a text folds to one and the same character on both sides, every piece
// of a word run of the text is also a trigram the index holds for it. About 560 characters differ
// (U+01E1 folds to "a" for search but stays itself in the index; U+00B5, U+017F, U+03C2, the
// Cherokee letters...): a text holding one can share more pieces with a word than its trigram
// matches show. ASCII always agrees; other characters are asked of the index's own tokenizer once
// each and remembered.
class FoldCheck {
 public:
  // Finds the trigram tokenizer, with the settings of the index's trigram table.
  static sql::Sql<FoldCheck> open(sql::Db& db);

  // True when every alphanumeric character of the text folds alike on both sides.
  bool agrees(std::string_view text);

 private:
  // One instance of the tokenizer.
  struct Tokenizer {
    fts5_tokenizer_v2* api = nullptr;
    Fts5Tokenizer* instance = nullptr;
    ~Tokenizer() {
      if (instance != nullptr) api->xDelete(instance);
    }
  };

  explicit FoldCheck(std::unique_ptr<Tokenizer> tokenizer) : tokenizer_(std::move(tokenizer)) {}
  bool character_agrees(char32_t code_point);
  // The index's fold of one character; a value that is no character when the tokenizer gives none.
  char32_t trigram_fold(char32_t code_point);

  std::unique_ptr<Tokenizer> tokenizer_;
  std::unordered_map<char32_t, bool> agrees_;  // per character met so far
};

}  // namespace search
