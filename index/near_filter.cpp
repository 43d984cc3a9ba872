#include "index/near_filter.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "common/text.h"
#include "index/search_near.h"

namespace search {

namespace {

constexpr char32_t kNoCharacter = 0xFFFFFFFF;

// The connection's FTS5 interface.
sql::Sql<fts5_api*> fts5(sql::Db& db) {
  auto stmt = db.prepare("SELECT fts5(?1)");
  if (!stmt) return common::err(stmt.error());
  fts5_api* api = nullptr;
  stmt->bind_pointer(1, static_cast<void*>(&api), "fts5_api_ptr");
  if (auto row = stmt->step(); !row) return common::err(row.error());
  if (api == nullptr || api->iVersion < 3) return common::err(sql::Error{SQLITE_ERROR, "FTS5 is not available"});
  return api;
}

// near_keep(passages_fuzzy, filter): 1 when the passage may be a near candidate of the word, else
// 0: not when the word search found it or the meeting filters leave it out. The query is the OR of the word's pieces, one phrase each, so the phrases with a hit in the
// row are the pieces the row holds anywhere; a run of it cannot share more unless the row holds a
// character that the two folds treat otherwise.
void near_keep(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* context, int count,
               sqlite3_value** values) {
  const auto* filter =
      count == 1 ? static_cast<const NearFilter*>(sqlite3_value_pointer(values[0], kNearFilterPointer)) : nullptr;
  if (filter == nullptr || filter->folds == nullptr) {
    sqlite3_result_error(context, "near_keep needs its filter", -1);
    return;
  }
  const std::int64_t rowid = api->xRowid(fts);
  if ((filter->skip != nullptr && std::binary_search(filter->skip->begin(), filter->skip->end(), rowid)) ||
      (filter->kept != nullptr && !(*filter->kept)(rowid))) {
    sqlite3_result_int(context, 0);
    return;
  }
  std::size_t present = 0;
  for (int phrase = 0; phrase < api->xPhraseCount(fts); ++phrase) {
    Fts5PhraseIter iter;
    int column = -1;
    int offset = -1;
    if (int rc = api->xPhraseFirst(fts, phrase, &iter, &column, &offset); rc != SQLITE_OK) {
      sqlite3_result_error_code(context, rc);
      return;
    }
    if (column >= 0) ++present;
  }
  if (is_candidate(present, filter->pieces, filter->near_share)) {
    sqlite3_result_int(context, 1);
    return;
  }
  for (int column = 0; column < api->xColumnCount(fts); ++column) {
    const char* text = nullptr;
    int bytes = 0;
    if (int rc = api->xColumnText(fts, column, &text, &bytes); rc != SQLITE_OK) {
      sqlite3_result_error_code(context, rc);
      return;
    }
    if (text != nullptr && !filter->folds->agrees(std::string_view(text, static_cast<std::size_t>(bytes)))) {
      sqlite3_result_int(context, 1);
      return;
    }
  }
  sqlite3_result_int(context, 0);
}

}  // namespace

sql::Sql<FoldCheck> FoldCheck::open(sql::Db& db) {
  auto api = fts5(db);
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

sql::Sql<void> register_near_filter(sql::Db& db) {
  auto api = fts5(db);
  if (!api) return common::err(api.error());
  if (int rc = (*api)->xCreateFunction(*api, "near_keep", nullptr, near_keep, nullptr); rc != SQLITE_OK) {
    return common::err(sql::last_error(db.handle(), rc));
  }
  return {};
}

}  // namespace search
