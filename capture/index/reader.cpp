/*
 * Splits the index program's output into lines and interprets them. LineReader keeps unread bytes
 * between calls, so one reader has to stay with a descriptor for its whole life; `answer_of` turns
 * a parsed answer into a result or error, and `forward_stderr` passes diagnostics on until the
 * stream ends.
 */
#include "capture/index/reader.h"

#include <algorithm>
#include <limits>

namespace capture::index::reader {

// Called only when the buffer is used up, so overwriting it loses nothing. End of stream and a
// read error look the same to the caller.
bool LineReader::fill() {
  const auto n = common::process::read_some(fd_, buffer_.data(), buffer_.size());
  if (n <= 0) return false;
  start_ = 0;
  end_ = std::size_t(n);
  return true;
}

// With limit 5, "abcdefgh\n" gives "abcde" marked too large; the rest is still read up to the
// newline, so the next call starts on the next line.
std::optional<Line> LineReader::read_line(std::size_t limit) {
  Line line;
  bool any = false;
  for (;;) {
    if (start_ == end_ && !fill()) {
      if (!any) return std::nullopt;
      return line;
    }
    any = true;
    const char* begin = buffer_.data() + start_;
    const char* stop = buffer_.data() + end_;
    const char* newline = std::find(begin, stop, '\n');
    const std::size_t take = std::size_t(newline - begin);
    // Cannot wrap below zero, since no more than `room` bytes are appended in a round.
    const std::size_t room = limit - line.bytes.size();
    if (take > room) line.too_large = true;
    line.bytes.append(begin, std::min(take, room));
    start_ += take;
    if (newline != stop) {
      ++start_;
      line.terminated = true;
      return line;
    }
  }
}

Answer answer_of(nlohmann::json object) {
  // "result" is looked for first and wins over an "error" beside it, even when it is null.
  if (const auto result = object.find("result"); result != object.end()) return std::move(*result);
  const auto error = object.find("error");
  if (error == object.end() || !error->is_object()) return common::err(types::internal());
  const auto code = error->find("code");
  const auto message = error->find("message");
  // A number that nlohmann reads as unsigned is above the signed range only when it is larger than
  // INT64_MAX; a float is not an integer however it looks.
  const bool integer = code != error->end() &&
                       (code->is_number_integer() &&
                        (code->is_number_unsigned() ? code->get<std::uint64_t>() <=
                                                          std::uint64_t(std::numeric_limits<std::int64_t>::max())
                                                    : true));
  if (!integer || message == error->end() || !message->is_string()) return common::err(types::internal());
  types::IndexError answer(code->get<std::int64_t>(), message->get<std::string>());
  if (const auto data = error->find("data"); data != error->end()) answer.data = *data;
  return common::err(std::move(answer));
}

void forward_stderr(common::process::Fd err, const std::function<void(const std::string&)>& say) {
  LineReader reader(std::move(err));
  while (auto line = reader.read_line(1000)) {
    // Repaired after the cut, because cutting at 1,000 bytes can split a character.
    std::string text = types::valid_utf8(line->bytes);
    while (!text.empty() && text.back() == '\r') text.pop_back();
    say(text);
  }
}

}  // namespace capture::index::reader
