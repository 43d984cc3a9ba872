#include "index/fts_segments.h"

#include <algorithm>

namespace search {

namespace {

// The _data row of the index's structure: its levels and their segments.
constexpr std::int64_t kStructureRow = 10;
// The one version of the table's format read here.
constexpr std::int64_t kFormatVersion = 4;
// A page's row: the segment's id above the page's height (5 bits), a flag (1 bit) and its number
// (31 bits); a leaf's height and flag are 0.
constexpr int kPageBits = 31 + 5 + 1;
// A segment's id has 16 bits: above them a page's row would not be the segment's.
constexpr std::uint64_t kMostSegmentId = 0xFFFF;
// The main index's terms start with this byte; the prefix indexes' with others.
constexpr char kMainIndex = '0';

std::string_view as_text(const std::vector<unsigned char>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

// The structure: a cookie of 4 bytes, the number of levels, of segments and of writes, then per
// level the segments being merged, their number and per segment its id, first and last page. The
// newest segments are those of the first level, and of a level the last. A segment without pages
// holds nothing. A record that does not end where its numbers do (a later format's) gives none.
std::optional<std::vector<FtsSegments::Segment>> FtsSegments::segments_of(std::string_view record) {
  std::size_t at = 4;
  if (record.size() < at) return std::nullopt;
  const auto levels = sql::read_varint(record, at);
  const auto segments = sql::read_varint(record, at);
  const auto writes = sql::read_varint(record, at);
  if (!levels || !segments || !writes) return std::nullopt;
  std::vector<Segment> found;
  std::uint64_t counted = 0;
  for (std::uint64_t level = 0; level < *levels; ++level) {
    const auto merging = sql::read_varint(record, at);
    const auto count = sql::read_varint(record, at);
    if (!merging || !count) return std::nullopt;
    std::vector<Segment> of_level;
    for (std::uint64_t segment = 0; segment < *count; ++segment) {
      const auto id = sql::read_varint(record, at);
      const auto first = sql::read_varint(record, at);
      const auto last = sql::read_varint(record, at);
      if (!id || !first || !last || *id > kMostSegmentId || (*last != 0 && *first > *last)) return std::nullopt;
      if (*last != 0) {
        of_level.push_back(
            {static_cast<std::int64_t>(*id), static_cast<std::int64_t>(*first), static_cast<std::int64_t>(*last)});
      }
    }
    found.insert(found.end(), of_level.rbegin(), of_level.rend());
    counted += *count;
  }
  if (at != record.size() || counted != *segments) return std::nullopt;
  return found;
}

sql::Sql<std::optional<FtsSegments>> FtsSegments::open(sql::Db& db, std::string_view table) {
  const std::string name(table);
  auto version = db.prepare("SELECT v FROM " + name + "_config WHERE k = 'version'");
  if (!version) return common::err(version.error());
  auto row = version->step();
  if (!row) return common::err(row.error());
  if (!*row || version->int64(0) != kFormatVersion) return std::optional<FtsSegments>();

  auto structure = db.prepare("SELECT block FROM " + name + "_data WHERE id = ?1");
  if (!structure) return common::err(structure.error());
  structure->bind(1, kStructureRow);
  row = structure->step();
  if (!row) return common::err(row.error());
  auto segments = *row ? segments_of(structure->blob(0)) : std::nullopt;
  if (!segments) return std::optional<FtsSegments>();

  auto first_page =
      db.prepare("SELECT pgno FROM " + name + "_idx WHERE segid = ?1 AND term <= ?2 ORDER BY term DESC LIMIT 1");
  if (!first_page) return common::err(first_page.error());
  return std::optional(FtsSegments(db, name + "_data", std::move(*first_page), std::move(*segments)));
}

std::optional<FtsSegments::List> FtsSegments::list(std::string_view token) {
  std::string key(1, kMainIndex);
  key += token;
  List list;
  for (const Segment& segment : segments_) {
    first_page_.bind(1, segment.id).bind_blob(2, key);
    const auto row = first_page_.step();
    // The b-tree keeps each page's number above a flag of its own.
    const std::int64_t page = row && *row ? first_page_.int64(0) >> 1 : segment.first;
    first_page_.reset();
    if (!row) return std::nullopt;
    Entries entries(*this, segment);
    if (entries.start(key, page)) {
      list.entries_.push_back(std::move(entries));
    } else if (entries.unreadable()) {
      return std::nullopt;
    }
  }
  return list;
}

bool FtsSegments::List::next() {
  while (true) {
    // The row given last moves on in every segment that holds it: an older one's entry of it is
    // hidden by the newer.
    if (given_) {
      for (std::size_t i = 0; i < entries_.size();) {
        if (entries_[i].row().id != row_.id || entries_[i].next()) {
          ++i;
        } else if (entries_[i].unreadable()) {
          unreadable_ = true;
          return false;
        } else {
          entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(i));
        }
      }
    }
    // The least row id; of several segments holding it, the newest.
    const Entries* newest = nullptr;
    for (const Entries& entries : entries_) {
      if (newest == nullptr || entries.row().id < newest->row().id) newest = &entries;
    }
    given_ = newest != nullptr;
    if (newest == nullptr) return false;
    row_ = newest->row();
    if (row_.positions.at != row_.positions.end) return true;
  }
}

bool FtsSegments::read_page(const Segment& segment, std::int64_t page, std::vector<unsigned char>& into) {
  const sqlite3_int64 row = (segment.id << kPageBits) + page;
  int rc = SQLITE_OK;
  if (blob_) {
    rc = sqlite3_blob_reopen(blob_.get(), row);
  } else {
    sqlite3_blob* opened = nullptr;
    rc = sqlite3_blob_open(db_->handle(), "main", data_table_.c_str(), "block", row, 0, &opened);
    blob_.reset(opened);
  }
  if (rc != SQLITE_OK) {
    blob_.reset();  // a handle that failed to move is opened anew
    return false;
  }
  into.resize(static_cast<std::size_t>(sqlite3_blob_bytes(blob_.get())));
  return sqlite3_blob_read(blob_.get(), into.data(), static_cast<int>(into.size()), 0) == SQLITE_OK;
}

bool FtsSegments::Entries::start(std::string_view key, std::int64_t page) {
  // A segment whose first pages a merge has taken in (and wrote the rest of their page anew as its
  // first) may still name them in the b-tree: the term then starts on its first page.
  return load(std::max(page, segment_->first)) && find(key) && next();
}

bool FtsSegments::Entries::load(std::int64_t page) {
  if (page > segment_->last || !segments_->read_page(*segment_, page, page_) || page_.size() < 4) return fail();
  page_number_ = page;
  row_first_ = static_cast<std::size_t>(page_[0] << 8 | page_[1]);
  footer_ = static_cast<std::size_t>(page_[2] << 8 | page_[3]);
  if (footer_ < 4 || footer_ > page_.size() || (row_first_ != 0 && (row_first_ < 4 || row_first_ >= footer_))) {
    return fail();
  }
  at_ = 4;
  end_ = footer_;
  term_follows_ = footer_ < page_.size();
  if (term_follows_) {
    std::size_t offsets = footer_;
    const auto first_term = sql::read_varint(as_text(page_), offsets);
    if (!first_term || *first_term < 4 || *first_term > footer_) return fail();
    end_ = static_cast<std::size_t>(*first_term);
  }
  whole_rowid_ = true;
  fresh_page_ = true;
  return true;
}

bool FtsSegments::Entries::find(std::string_view key) {
  const std::string_view bytes = as_text(page_);
  std::string term;
  std::size_t offsets = footer_;  // the next term's offset in the footer
  std::size_t offset = 0;
  for (bool first = true; offsets < bytes.size(); first = false) {
    const auto distance = sql::read_varint(bytes, offsets);
    if (!distance || *distance >= footer_ - offset) return fail();
    offset += static_cast<std::size_t>(*distance);
    std::size_t at = offset;
    const auto shared = first ? std::optional<std::uint64_t>(0) : sql::read_varint(bytes, at);
    const auto own = sql::read_varint(bytes, at);
    if (!shared || !own || *shared > term.size() || at > footer_ || *own > footer_ - at) return fail();
    // A page's terms ascend: each after the first differs from the one before in its own bytes,
    // the first of them greater.
    if (!first && (*own == 0 || (*shared < term.size() && static_cast<unsigned char>(bytes[at]) <=
                                                             static_cast<unsigned char>(term[*shared])))) {
      return fail();
    }
    term.resize(static_cast<std::size_t>(*shared));
    term.append(bytes.substr(at, static_cast<std::size_t>(*own)));
    at += static_cast<std::size_t>(*own);
    if (term == key) {
      // The list ends where the next term starts, else with the page's lists.
      at_ = at;
      end_ = footer_;
      term_follows_ = offsets < bytes.size();
      if (term_follows_) {
        const auto next = sql::read_varint(bytes, offsets);
        if (!next || *next > footer_ - offset || offset + *next < at) return fail();
        end_ = offset + static_cast<std::size_t>(*next);
      }
      whole_rowid_ = true;
      fresh_page_ = false;
      return true;
    }
    if (term > key) return false;
  }
  return false;
}

bool FtsSegments::Entries::next() {
  while (true) {
    if (at_ >= end_) {
      if (term_follows_ || page_number_ >= segment_->last) return false;
      if (!load(page_number_ + 1)) return false;
      continue;
    }
    // The first row id written on a page stands where its header says.
    if (fresh_page_ && row_first_ != at_) return fail();
    fresh_page_ = false;
    const std::string_view bytes = as_text(page_).substr(0, end_);
    const auto id = sql::read_varint(bytes, at_);
    const auto size = sql::read_varint(bytes, at_);
    if (!id || !size) return fail();
    const std::int64_t previous = row_.id;
    row_.id = whole_rowid_ ? static_cast<std::int64_t>(*id)
                           : static_cast<std::int64_t>(static_cast<std::uint64_t>(row_.id) + *id);
    // Row ids ascend through the list, also from page to page; an entry holds positions unless
    // it is marked deleted.
    if ((read_one_ && row_.id <= previous) || (!whole_rowid_ && *id == 0) || *size == 0) return fail();
    whole_rowid_ = false;
    read_one_ = true;
    const auto length = static_cast<std::size_t>(*size >> 1);
    if (length <= end_ - at_) {
      row_.positions.at = page_.data() + at_;
      at_ += length;
    } else {
      // The list goes on over the next pages, from their first byte after the header.
      spanning_.assign(page_.begin() + static_cast<std::ptrdiff_t>(at_),
                       page_.begin() + static_cast<std::ptrdiff_t>(end_));
      while (spanning_.size() < length) {
        if (term_follows_) return fail();
        if (!load(page_number_ + 1)) return false;
        const std::size_t take = std::min(length - spanning_.size(), end_ - at_);
        spanning_.insert(spanning_.end(), page_.begin() + static_cast<std::ptrdiff_t>(at_),
                         page_.begin() + static_cast<std::ptrdiff_t>(at_ + take));
        at_ += take;
      }
      row_.positions.at = spanning_.data();
    }
    row_.positions.end = row_.positions.at + length;
    // A position list is numbers, none of them 0, the last ending in its last byte.
    if (length > 0 && (*row_.positions.at == 0 || (row_.positions.end[-1] & 0x80) != 0)) return fail();
    return true;
  }
}

int one_term(const Fts5ExtensionApi* api, Fts5Context* fts, std::string_view text, std::optional<std::string>& term) {
  std::vector<std::string> terms;
  const auto each = [](void* into, int, const char* token, int size, int, int) {
    static_cast<std::vector<std::string>*>(into)->emplace_back(token, static_cast<std::size_t>(size));
    return SQLITE_OK;
  };
  if (int rc = api->xTokenize(fts, text.data(), static_cast<int>(text.size()), &terms, each); rc != SQLITE_OK) {
    return rc;
  }
  term = terms.size() == 1 ? std::optional(std::move(terms.front())) : std::nullopt;
  return SQLITE_OK;
}

}  // namespace search
