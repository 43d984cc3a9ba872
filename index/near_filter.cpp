#include "index/near_filter.h"

#include <algorithm>
#include <cstring>

#include "index/search_near.h"

namespace search {

namespace {

// near_keep(passages_fuzzy, filter): 1 when the passage may be a near candidate of the word, else
// 0. The query is the OR of the word's pieces, one phrase each, so the phrases with a hit in the
// row are the pieces the row holds anywhere; a run of it cannot share more.
void near_keep(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* context, int count,
               sqlite3_value** values) {
  const auto* filter =
      count == 1 ? static_cast<const NearFilter*>(sqlite3_value_pointer(values[0], kNearFilterPointer)) : nullptr;
  if (filter == nullptr) {
    sqlite3_result_error(context, "near_keep needs its filter", -1);
    return;
  }
  if (filter->skip != nullptr && std::binary_search(filter->skip->begin(), filter->skip->end(), api->xRowid(fts))) {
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
    if (text != nullptr && !is_ascii(std::string_view(text, static_cast<std::size_t>(bytes)))) {
      sqlite3_result_int(context, 1);
      return;
    }
  }
  sqlite3_result_int(context, 0);
}

}  // namespace

bool is_ascii(std::string_view text) {
  // Eight bytes at a time: passages are mostly ASCII and this runs on every trigram match.
  std::size_t at = 0;
  for (; at + 8 <= text.size(); at += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, text.data() + at, 8);
    if ((word & 0x8080808080808080ULL) != 0) return false;
  }
  for (; at < text.size(); ++at) {
    if ((static_cast<unsigned char>(text[at]) & 0x80) != 0) return false;
  }
  return true;
}

sql::Sql<void> register_near_filter(sql::Db& db) {
  auto stmt = db.prepare("SELECT fts5(?1)");
  if (!stmt) return common::err(stmt.error());
  fts5_api* api = nullptr;
  stmt->bind_pointer(1, static_cast<void*>(&api), "fts5_api_ptr");
  if (auto row = stmt->step(); !row) return common::err(row.error());
  if (api == nullptr) return common::err(sql::Error{SQLITE_ERROR, "FTS5 is not available"});
  if (int rc = api->xCreateFunction(api, "near_keep", nullptr, near_keep, nullptr); rc != SQLITE_OK) {
    return common::err(sql::last_error(db.handle(), rc));
  }
  return {};
}

}  // namespace search
