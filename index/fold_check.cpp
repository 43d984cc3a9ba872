#include "index/fold_check.h"

#include <cstring>
#include <string>

#include "common/text.h"

namespace search {

namespace {

constexpr char32_t kNoCharacter = 0xFFFFFFFF;

}  // namespace

sql::Sql<FoldCheck> FoldCheck::open(sql::Db& db) {
  auto api = sql::fts5(db);
  if (!api) return common::err(api.error());
  void* user_data = nullptr;
  auto tokenizer = std::make_unique<Tokenizer>();
  if (int rc = (*api)->xFindTokenizer_v2(*api, "trigram", &user_data, &tokenizer->api); rc != SQLITE_OK) {
    return common::err(sql::last_error(db.handle(), rc));
  }
  // As the trigram table is declared (store.cpp).
  const char* settings[] = {"remove_diacritics", "1"};
  if (int rc = tokenizer->api->xCreate(user_data, settings, 2, &tokenizer->instance); rc != SQLITE_OK) {
    return common::err(sql::Error{rc, "cannot create the trigram tokenizer"});
  }
  return FoldCheck(std::move(tokenizer));
}

bool FoldCheck::agrees(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    // Eight ASCII bytes at a time: passages are mostly ASCII and this runs on many trigram matches.
    std::uint64_t word = 0;
    if (at + 8 <= text.size()) {
      std::memcpy(&word, text.data() + at, 8);
      if ((word & 0x8080808080808080ULL) == 0) {
        at += 8;
        continue;
      }
    }
    if ((static_cast<unsigned char>(text[at]) & 0x80) == 0) {
      ++at;
      continue;
    }
    const common::text::Decoded d = common::text::decode(text.substr(at));
    if (!character_agrees(d.code_point)) return false;
    at += d.length;
  }
  return true;
}

bool FoldCheck::character_agrees(char32_t code_point) {
  if (const auto known = agrees_.find(code_point); known != agrees_.end()) return known->second;
  bool same = true;
  if (common::text::is_alphanumeric(code_point)) {
    std::u32string folded;
    common::text::fold_into(code_point, folded);
    const char32_t indexed = trigram_fold(code_point);
    // The query's pieces are folded again by the tokenizer: they must come out unchanged.
    same = folded.size() == 1 && folded[0] == indexed && trigram_fold(indexed) == indexed;
  }
  agrees_.emplace(code_point, same);
  return same;
}

char32_t FoldCheck::trigram_fold(char32_t code_point) {
  // Three copies of the character make exactly one trigram: three copies of its fold.
  std::string text;
  for (int i = 0; i < 3; ++i) common::text::append_utf8(text, code_point);
  char32_t folded = kNoCharacter;
  const auto first = [](void* out, int, const char* token, int bytes, int, int) -> int {
    if (bytes > 0) *static_cast<char32_t*>(out) = common::text::decode(std::string_view(token, static_cast<std::size_t>(bytes))).code_point;
    return SQLITE_OK;
  };
  const int rc = tokenizer_->api->xTokenize(tokenizer_->instance, &folded, FTS5_TOKENIZE_DOCUMENT, text.data(),
                                            static_cast<int>(text.size()), nullptr, 0, first);
  return rc == SQLITE_OK ? folded : kNoCharacter;
}

}  // namespace search
