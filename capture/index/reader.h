#pragma once

#include "capture/index/types.h"

#include "common/process.h"
#include "common/result.h"
#include <nlohmann/json.hpp>

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

// Reading the index program's output: answer and notification lines on its standard output, its
// diagnostics on its standard error.
namespace capture::index::reader {

// One line as read_line found it.
struct Line {
  std::string bytes;        // without the newline; at most the limit
  bool too_large = false;   // the line was longer than the limit; the rest was read and dropped
  bool terminated = false;  // a newline ended it (false only for a last line at end of stream)
};

// Reads lines from a descriptor through an 8,192-byte buffer.
class LineReader {
 public:
  explicit LineReader(common::process::Fd fd) : fd_(std::move(fd)) {}

  // The next line, keeping at most `limit` bytes of it; nothing at end of stream before any byte, or
  // after a read error.
  std::optional<Line> read_line(std::size_t limit);

 private:
  bool fill();
  common::process::Fd fd_;
  std::array<char, 8192> buffer_{};
  std::size_t start_ = 0;
  std::size_t end_ = 0;
};

// What a request gets from its answer: the result value (null included), or the error.
using Answer = common::Result<nlohmann::json, types::IndexError>;

// The answer carried by an answer object: its "result" when the key is there; otherwise its "error"
// when that is an object with an integer "code" in the signed 64-bit range and a string "message"
// (with a copy of "data" when present); anything else is "internal". The result is moved out of the
// object, which can be megabytes.
Answer answer_of(nlohmann::json object);

// Copies the program's standard error, line by line, to `say`: each line cut to 1,000 bytes, invalid
// UTF-8 replaced, carriage returns at its end removed. Returns at end of stream or on a read error.
void forward_stderr(common::process::Fd err, const std::function<void(const std::string&)>& say);

}  // namespace capture::index::reader
