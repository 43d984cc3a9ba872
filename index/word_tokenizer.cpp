#include "index/word_tokenizer.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "common/text.h"

namespace search {

namespace {

// unicode61's methods and one instance of it, made with the table's arguments.
struct Tokenizer {
  fts5_tokenizer inner_methods{};
  Fts5Tokenizer* inner = nullptr;

  ~Tokenizer() {
    if (inner != nullptr) inner_methods.xDelete(inner);
  }
};

using TokenCallback = int (*)(void*, int, const char*, int, int, int);

// One code point of a token: where it stands in the folded token and in the text.
struct Spot {
  char32_t code_point;
  int folded_start;
  int folded_end;
  int start;
  int end;
};

// The code points of UTF-8 bytes, each with its byte range.
std::vector<std::pair<char32_t, std::pair<int, int>>> code_points(std::string_view bytes) {
  std::vector<std::pair<char32_t, std::pair<int, int>>> out;
  for (std::size_t at = 0; at < bytes.size();) {
    const common::text::Decoded decoded = common::text::decode(bytes.substr(at));
    out.push_back({decoded.code_point, {static_cast<int>(at), static_cast<int>(at + decoded.length)}});
    at += decoded.length;
  }
  return out;
}

// What one call of xTokenize passes on to unicode61's tokens.
struct Pass {
  void* context;
  TokenCallback emit;
  bool query;
  const char* text;

  int token(int flags, std::string_view folded, int start, int end) const {
    return emit(context, flags, folded.data(), static_cast<int>(folded.size()), start, end);
  }

  // A token of unicode61 that holds characters to pair: its runs of them are cut into pairs, the
  // rest is passed on as it is. Each character of the folded token comes from one of the text
  // (unicode61 folds case only, one code point into one); were that ever not so, the token is
  // passed on whole.
  int split(int flags, std::string_view folded, int start, int end) const {
    const auto folded_points = code_points(folded);
    const auto text_points = code_points(std::string_view(text + start, static_cast<std::size_t>(end - start)));
    if (folded_points.size() != text_points.size()) return token(flags, folded, start, end);
    std::vector<Spot> spots;
    for (std::size_t i = 0; i < folded_points.size(); ++i) {
      spots.push_back({folded_points[i].first, folded_points[i].second.first, folded_points[i].second.second,
                       start + text_points[i].second.first, start + text_points[i].second.second});
    }
    const auto bytes = [&](std::size_t first, std::size_t last) {
      return folded.substr(static_cast<std::size_t>(spots[first].folded_start),
                           static_cast<std::size_t>(spots[last].folded_end - spots[first].folded_start));
    };
    // The first token takes unicode61's flags; the others stand at positions of their own.
    int next_flags = flags;
    const auto own = [&](std::size_t first, std::size_t last) {
      const int used = next_flags;
      next_flags = 0;
      return token(used, bytes(first, last), spots[first].start, spots[last].end);
    };
    const auto colocated = [&](std::size_t first, std::size_t last) {
      return token(FTS5_TOKEN_COLOCATED, bytes(first, last), spots[first].start, spots[last].end);
    };
    for (std::size_t run = 0; run < spots.size();) {
      const bool paired = is_paired(spots[run].code_point);
      std::size_t after = run + 1;
      while (after < spots.size() && is_paired(spots[after].code_point) == paired) ++after;
      const std::size_t last = after - 1;
      if (!paired) {
        if (int rc = own(run, last); rc != SQLITE_OK) return rc;
      } else if (query) {
        // The run's pairs, then its last character: a phrase as long as the run.
        for (std::size_t i = run; i < last; ++i) {
          if (int rc = own(i, i + 1); rc != SQLITE_OK) return rc;
        }
        if (int rc = own(last, last); rc != SQLITE_OK) return rc;
      } else {
        // Each character at a position of its own, with the pair it starts beside it.
        for (std::size_t i = run; i <= last; ++i) {
          if (int rc = own(i, i); rc != SQLITE_OK) return rc;
          if (i < last) {
            if (int rc = colocated(i, i + 1); rc != SQLITE_OK) return rc;
          }
        }
      }
      run = after;
    }
    return SQLITE_OK;
  }

  static int each(void* self, int flags, const char* token, int size, int start, int end) {
    const auto* pass = static_cast<const Pass*>(self);
    const std::string_view folded(token, static_cast<std::size_t>(size));
    // Every paired character is U+2E80 or above: its first byte is 0xE2 or above.
    const bool may_pair = std::any_of(folded.begin(), folded.end(), [](char c) { return static_cast<unsigned char>(c) >= 0xE2; });
    if (!may_pair) return pass->token(flags, folded, start, end);
    return pass->split(flags, folded, start, end);
  }
};

int create(void* api_pointer, const char** arguments, int count, Fts5Tokenizer** out) {
  auto* api = static_cast<fts5_api*>(api_pointer);
  auto made = std::make_unique<Tokenizer>();
  void* user = nullptr;
  if (int rc = api->xFindTokenizer(api, "unicode61", &user, &made->inner_methods); rc != SQLITE_OK) return rc;
  if (int rc = made->inner_methods.xCreate(user, arguments, count, &made->inner); rc != SQLITE_OK) return rc;
  *out = reinterpret_cast<Fts5Tokenizer*>(made.release());  // owned by FTS5 until `destroy`
  return SQLITE_OK;
}

void destroy(Fts5Tokenizer* tokenizer) { std::unique_ptr<Tokenizer> owned(reinterpret_cast<Tokenizer*>(tokenizer)); }

int tokenize(Fts5Tokenizer* tokenizer, void* context, int flags, const char* text, int size, TokenCallback emit) {
  auto* self = reinterpret_cast<Tokenizer*>(tokenizer);
  Pass pass{context, emit, (flags & FTS5_TOKENIZE_QUERY) != 0, text};
  return self->inner_methods.xTokenize(self->inner, &pass, flags, text, size, &Pass::each);
}

}  // namespace

bool is_paired(char32_t c) {
  return (c >= 0x2E80 && c <= 0x2FDF) ||    // CJK and Kangxi radicals
         (c >= 0x3005 && c <= 0x3007) ||    // iteration mark, closing mark, zero
         (c >= 0x3040 && c <= 0x30FF) ||    // Hiragana, Katakana
         (c >= 0x31F0 && c <= 0x31FF) ||    // Katakana phonetic extensions
         (c >= 0x3400 && c <= 0x4DBF) ||    // Han extension A
         (c >= 0x4E00 && c <= 0x9FFF) ||    // Han
         (c >= 0xF900 && c <= 0xFAFF) ||    // Han compatibility
         (c >= 0xFF66 && c <= 0xFF9F) ||    // half-width Katakana
         (c >= 0x1B000 && c <= 0x1B16F) ||  // Kana supplement and extensions
         (c >= 0x20000 && c <= 0x323AF);    // Han extensions B and later
}

int register_word_tokenizer(fts5_api* api) {
  fts5_tokenizer methods{&create, &destroy, &tokenize};
  return api->xCreateTokenizer(api, std::string(kWordTokenizer).c_str(), api, &methods, nullptr);
}

}  // namespace search
