#include "index/near_filter.h"

#include <algorithm>

#include "index/search_near.h"

namespace search {

namespace {

// near_keep(passages_fuzzy, filter): 1 when the passage may be a near candidate of the word, else
// 0: not when the word search found it or the meeting filters leave it out. The query is the OR
// of the word's pieces, one phrase each, so the phrases with a hit in the row are the pieces the
// row holds anywhere; a run of it cannot share more unless the row holds a character that the two
// folds treat otherwise.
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
  if (filter->folds_alike != nullptr && (*filter->folds_alike)(rowid)) {
    sqlite3_result_int(context, 0);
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

sql::Sql<void> register_near_filter(sql::Db& db) {
  auto api = sql::fts5(db);
  if (!api) return common::err(api.error());
  if (int rc = (*api)->xCreateFunction(*api, "near_keep", nullptr, near_keep, nullptr); rc != SQLITE_OK) {
    return common::err(sql::last_error(db.handle(), rc));
  }
  return {};
}

}  // namespace search
