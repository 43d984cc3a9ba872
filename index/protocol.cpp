#include "index/protocol.h"

#include <unistd.h>

#include <cerrno>

#include "common/json_strict.h"

namespace protocol {

namespace {

using method::ErrorKind;
using Json = nlohmann::json;

// Lines are gathered up to one byte more than the limit plus a carriage return; beyond that the
// line is dropped and skipped up to its line feed.
constexpr std::size_t kGatherLimit = kMaxLine + 1;
constexpr std::size_t kReadChunk = 65536;

bool is_ascii_blank(std::string_view text) {
  return text.find_first_not_of(" \t\n\f\r") == std::string_view::npos;
}

bool is_writer_method(std::string_view method) { return method == "scan" || method == "rebuild"; }

// Whether a key, as written between its quotes in text that parsed, names "id" (also when
// written with escapes, "\u0069d").
bool is_id_key(std::string_view written) {
  if (written.find('\\') == std::string_view::npos) return written == "id";
  return Json::parse("\"" + std::string(written) + "\"", nullptr, false) == "id";
}

// The text of the last number-valued member "id" of a JSON object text that parsed, as written:
// the parsed value would round an id beyond 64 bits, and write 1e400 differently.
std::optional<std::string_view> number_id_text(std::string_view text) {
  std::optional<std::string_view> found;
  std::string_view last_string;
  std::size_t string_start = 0;
  bool in_string = false;
  bool after_id_key = false;
  int depth = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
        last_string = text.substr(string_start, i - string_start);
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
      string_start = i + 1;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      --depth;
    } else if (c == ':') {
      after_id_key = depth == 1 && is_id_key(last_string);
    } else if (c == ',') {
      after_id_key = false;
    } else if (after_id_key && depth == 1 && (c == '-' || (c >= '0' && c <= '9'))) {
      std::size_t end = std::min(text.find_first_not_of("+-.0123456789eE", i), text.size());
      found = text.substr(i, end - i);
      i = end - 1;
    }
  }
  return found;
}

// The request's id as it was written.
state::Id request_id(std::string_view line, const Json& id) {
  if (id.is_number()) {
    if (auto text = number_id_text(line)) return state::Id::number(*text);
  }
  return id;
}

}  // namespace

std::optional<Line> LineReader::next() {
  Line line;
  for (;;) {
    if (pos_ == buffer_.size()) {
      if (ended_) break;
      buffer_.resize(kReadChunk);
      ssize_t got = ::read(fd_, buffer_.data(), buffer_.size());
      if (got < 0 && errno == EINTR) {
        buffer_.clear();
        pos_ = 0;
        continue;
      }
      buffer_.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
      pos_ = 0;
      if (got <= 0) {
        ended_ = true;  // end of input, or a read error: both end the program
        break;
      }
    }
    std::size_t feed = buffer_.find('\n', pos_);
    std::size_t end = feed == std::string::npos ? buffer_.size() : feed;
    if (!line.oversized) {
      line.bytes.append(buffer_, pos_, end - pos_);
      if (line.bytes.size() > kGatherLimit) {
        line.oversized = true;
        line.bytes.clear();
        line.bytes.shrink_to_fit();
      }
    }
    pos_ = end;
    if (feed != std::string::npos) {
      ++pos_;
      return line;
    }
  }
  // End of input: a last line without a line feed still counts.
  if (line.oversized || !line.bytes.empty()) return line;
  return std::nullopt;
}

Checked check_line(const Line& line, const method::Table& methods) {
  std::string_view bytes = line.bytes;
  if (bytes.ends_with('\r')) bytes.remove_suffix(1);
  if (line.oversized || bytes.size() > kMaxLine) return Refuse{ErrorKind::request_too_large, nullptr};
  if (is_ascii_blank(bytes)) return Skip{};

  auto parsed = common::json_strict::parse(bytes, {.max_depth = 127, .allow_duplicate_keys = true});
  auto* value = std::get_if<Json>(&parsed);
  if (value == nullptr) return Refuse{ErrorKind::parse_error, nullptr};
  if (!value->is_object()) return Refuse{ErrorKind::invalid_request, nullptr};
  auto id = value->find("id");
  if (id == value->end()) return Skip{};  // a notification: never answered
  if (!id->is_string() && !id->is_number() && !id->is_null()) return Refuse{ErrorKind::invalid_request, nullptr};
  state::Id echo = request_id(bytes, *id);

  auto method = value->find("method");
  if (method == value->end() || !method->is_string()) return Refuse{ErrorKind::invalid_request, echo};
  auto version = value->find("jsonrpc");
  if (version == value->end() || *version != "2.0") return Refuse{ErrorKind::invalid_request, echo};
  Json params = Json::object();
  if (auto given = value->find("params"); given != value->end()) {
    if (given->is_object()) {
      params = std::move(*given);
    } else if (!given->is_null()) {
      return Refuse{ErrorKind::invalid_params, echo};
    }
  }
  const std::string& name = method->get_ref<const std::string&>();
  if (!is_writer_method(name) && !methods.contains(name)) {
    return Refuse{ErrorKind::unknown_method, echo};
  }
  return Request{std::move(echo), name, std::move(params)};
}

void dispatch(Request request, state::Shared& shared, Jobs& jobs, QueryQueues& queries) {
  if (!is_writer_method(request.method)) {
    Queries& queue = queries.of(request.method);
    queue.send(Query{Query::Request{std::move(request.id), std::move(request.method), std::move(request.params)}});
    return;
  }
  bool rebuild = request.method == "rebuild";
  std::optional<ErrorKind> refused;
  {
    auto locked = shared.lock();
    if (locked->state == state::Phase::idle) {
      locked->state = rebuild ? state::Phase::rebuilding : state::Phase::scanning;
      locked->events_read = true;
      locked->progress.reset();
    } else {
      refused = locked->state == state::Phase::unavailable ? ErrorKind::unavailable : ErrorKind::busy;
    }
  }
  if (refused) {
    shared.fail(request.id, *refused);
    return;
  }
  Job job = rebuild ? Job{Job::Rebuild{request.id}} : Job{Job::Scan{request.id}};
  if (!jobs.send(std::move(job))) {
    // The writer has ended: nothing will run the job, now or later.
    {
      auto locked = shared.lock();
      locked->state = state::Phase::unavailable;
      locked->progress.reset();
    }
    shared.fail(request.id, ErrorKind::unavailable);
  }
}

}  // namespace protocol
