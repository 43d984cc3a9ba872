#pragma once

// The word search's relevance score: bm25 over passages_word with the title weighted 10 and the
// body 1, the very doubles SQLite's bm25(passages_word, 10.0, 1.0) gives, without its second run
// over the table. bm25() weighs each phrase of the query by the rows that phrase matches in the
// whole table, and needs per row each phrase's instances and the row's size.
//
// The word search's expression is an OR of phrases with no other condition, so its rows are the
// rows of its phrases together. Each phrase's list of rows is walked on its own (FTS5's
// xQueryPhrase): that gives the rows it matches (what bm25 weighs it by), and per row its
// instances. A query of common words matches most of the table with most of its phrases, and the
// OR of all lists, with every row's instances gathered across them, cost several times more than
// walking each list once.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "index/bm25.h"
#include "index/sql.h"

namespace search {

// Per phrase of an expression written as the word search writes it (quoted phrases joined by
// " OR ", one maybe followed by " *"): the first phrase written the same way. A sentence of common
// words repeats some ("the" twice or more), and a repeat's rows and counts are those of its first.
// Any other shape gives each phrase itself.
std::vector<std::size_t> first_of_same(std::string_view expression, std::size_t phrases);

// Sorted passage id ranges that do not overlap: the rows a search can show.
using IdRanges = std::vector<std::pair<std::int64_t, std::int64_t>>;

// The word search's rows and what scoring them needs. Rows outside the ranges still weigh their
// phrases, as bm25 counts them, but are never held. A row's size costs a look-up of its own, and
// only the rows that can be shown need theirs: bounds() gives the best score each row can have
// without it.
class WordScores {
 public:
  // Walks every phrase of `expression` (an OR of phrases) in passages_word. With a `helper` (a
  // second connection reading the same state of the file as `db`), a thread of its own walks some
  // of the lists through it while this one walks the others; each list gives the same whichever
  // walks it, so the scores are the same doubles.
  static sql::Sql<WordScores> walk(sql::Db& db, const std::string& expression, const IdRanges& ranges,
                                   sql::Db* helper = nullptr);

  // Calls keep(id) for every held row, by id; the rows it answers true for are kept, numbered
  // from 0 in that order.
  template <class Keep>
  void keep_if(Keep&& keep) {
    for (std::size_t range = 0; range < ranges_.size(); ++range) {
      const std::size_t count = static_cast<std::size_t>(ranges_[range].second - ranges_[range].first) + 1;
      for (std::size_t slot = base_[range]; slot < base_[range] + count; ++slot) {
        if (seen_.held[slot] && keep(ranges_[range].first + static_cast<std::int64_t>(slot - base_[range]))) {
          kept_.push_back(static_cast<std::uint32_t>(slot));
        }
      }
    }
  }

  // The rows held, in the ranges.
  std::size_t held_rows() const;

  // The rows of the whole table holding the expression's phrase at `phrase` (0 where no row
  // matches the expression).
  std::int64_t matched(std::size_t phrase) const { return phrase < matched_.size() ? matched_[phrase] : 0; }

  // The score of a kept row of `size` tokens, as bm25() gives it.
  double score(std::size_t kept, std::int64_t size) const;
  // Per kept row, no greater than score(kept, its size): the score at the least size its instances
  // show (a row holds at least as many tokens as the offset of its last instance and the phrase's
  // length). The same double score(kept, that size) gives: each row's terms are summed in phrase
  // order, one phrase's list at a time.
  std::vector<double> bounds() const;

 private:
  friend struct PhraseWalk;
  static constexpr std::size_t kColumns = 2;  // title, body

  // A held row of a phrase's list: its slot, and the phrase's count in it by column weight.
  struct Entry {
    std::uint32_t slot;
    std::uint32_t count;
  };

  explicit WordScores(const IdRanges& ranges);
  // The slot of an id among the ranges, from the range `at` on (a phrase's rows come by id);
  // none outside them. Asked for every row of every list: inline.
  std::optional<std::size_t> slot(std::int64_t id, std::size_t& at) const {
    while (at < ranges_.size() && ranges_[at].second < id) ++at;
    if (at == ranges_.size() || id < ranges_[at].first) return std::nullopt;
    return base_[at] + static_cast<std::size_t>(id - ranges_[at].first);
  }
  // The phrase's count in the slot's row (0: none).
  std::uint32_t count(std::size_t phrase, std::uint32_t slot) const;

  // What one connection's walk notes per slot; a second walk notes its own, joined after.
  struct Seen {
    std::vector<std::array<int, kColumns>> least;  // the tokens its instances show each column holds
    std::vector<std::uint8_t> held;                // whether a phrase matched the row
  };

  IdRanges ranges_;
  std::vector<std::size_t> base_;  // per range: the slot of its first id
  std::size_t slots_ = 0;
  std::vector<std::int64_t> matched_;            // per phrase: the rows holding it, in the whole table
  std::vector<std::size_t> list_of_;             // per phrase: the phrase whose list it shares (itself, or a repeat's first)
  std::vector<std::vector<Entry>> lists_;        // per phrase: its held rows, by slot (empty for a repeat)
  Seen seen_;                                    // per slot
  std::optional<Bm25> bm25_;
  std::vector<std::uint32_t> kept_;  // slots
};

}  // namespace search
