#pragma once

#include "capture/meeting_storage/times.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// One file's Put Blob request and what its answer means: the pure half of the blob upload.
namespace meeting_storage::put {

using Headers = std::vector<std::pair<std::string, std::string>>;

// The blob address: the base address (ending in "/") followed by the owner's e-mail address, the
// meeting folder's name and the file's name, each percent-encoded as one URL path segment.
std::string blob_url(std::string_view base, std::string_view owner, std::string_view folder, std::string_view file);

// The six storage headers, in order: blob type, Content-MD5, Content-Type, Content-Length, version, date.
Headers headers(std::string_view md5, std::uint64_t length, std::string_view file_name, std::string_view date);

// The Content-Type of a file by its extension.
std::string_view content_type(std::string_view file_name);

using times::http_date;

// One attempt's answer as the classifier sees it.
struct Answer {
  bool answered = false;              // false: no HTTP answer (connection, TLS, time limit, transport)
  std::uint16_t status = 0;           // 0 when not answered, and for an unreadable file
  std::optional<std::string> code;    // "x-ms-error-code", or "FileUnreadable"

  bool operator==(const Answer&) const = default;
};

// What a Get Blob Properties request learnt of a stored blob.
struct Stored {
  bool answered = false;           // false: no HTTP answer
  std::uint16_t status = 0;
  std::optional<std::string> md5;  // its "Content-MD5"

  bool operator==(const Stored&) const = default;
};

// The "x-ms-error-code" value when every byte is a tab or printable ASCII; otherwise none.
std::optional<std::string> error_code(std::string_view header_value);

struct Verdict {
  enum class Kind { Done, Retry, Refresh, Denied, Failed };
  Kind kind;
  std::string code;  // Denied and Failed: the answer's code, else "HTTP <status>"

  bool operator==(const Verdict&) const = default;
};

Verdict classify(const Answer& answer, bool refreshed);

// The answer's code when present and not empty, else "HTTP <status>".
std::string code_or_status(const Answer& answer);

}  // namespace meeting_storage::put
