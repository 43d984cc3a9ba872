/*
 * Builds the parts of one blob upload that need no network or file access: the percent-encoded
 * address and the headers, whose content type is picked by file extension. It also judges what
 * came back: classify() turns an answer into done, retry, refresh, denied or failed, and uses
 * code_or_status() for the two outcomes that carry a code. Nothing is remembered between calls, so
 * the caller passes in whether the token was already renewed.
 */
#include "capture/meeting_storage/put.h"

namespace meeting_storage::put {
namespace {

// The URL standard's path-segment percent-encode set: C0 controls, DEL and every non-ASCII byte, the
// blank, '"', '#', '<', '>', '?', '`', '{', '}', '/' and '%'.
bool encoded(unsigned char c) {
  if (c < 0x20 || c > 0x7E) return true;
  switch (c) {
    case ' ': case '"': case '#': case '<': case '>': case '?': case '`': case '{': case '}': case '/': case '%':
      return true;
    default:
      return false;
  }
}

// Works byte by byte: a blank gives "%20" and the UTF-8 bytes C3 A9 give "%C3%A9". "%" is encoded
// as well, so text that is already encoded would be encoded twice.
void append_segment(std::string& out, std::string_view segment) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char ch : segment) {
    // Plain char may be signed; without the cast a byte such as 0xC3 could turn negative and index
    // outside kHex.
    const auto c = static_cast<unsigned char>(ch);
    if (encoded(c)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += ch;
    }
  }
}

}  // namespace

std::string blob_url(std::string_view base, std::string_view owner, std::string_view folder, std::string_view file) {
  std::string url(base);
  if (url.empty() || url.back() != '/') url += '/';
  append_segment(url, owner);
  url += '/';
  append_segment(url, folder);
  url += '/';
  append_segment(url, file);
  return url;
}

std::string_view content_type(std::string_view file_name) {
  // The last dot decides and the match is exact: "a.b.png" counts as "png", while "a." and "a.PNG"
  // get the fallback type.
  const auto dot = file_name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  const auto extension = file_name.substr(dot + 1);
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {"json", "application/json"}, {"webm", "audio/webm"}, {"txt", "text/plain; charset=utf-8"},
      {"jpg", "image/jpeg"},        {"png", "image/png"},   {"mp3", "audio/mpeg"},
      {"m4a", "audio/mp4"},         {"wav", "audio/wav"},   {"ogg", "audio/ogg"},
      // The other recordings the upload view takes.
      {"flac", "audio/flac"},       {"aac", "audio/aac"},   {"opus", "audio/opus"},
      {"mp4", "audio/mp4"},         {"aif", "audio/aiff"},  {"aiff", "audio/aiff"},
      {"aifc", "audio/aiff"},       {"wma", "audio/x-ms-wma"}, {"amr", "audio/amr"},
      {"caf", "audio/x-caf"},       {"3gp", "audio/3gpp"},  {"mov", "video/quicktime"},
      {"mka", "audio/x-matroska"},  {"mkv", "video/x-matroska"},
  };
  for (const auto& [known, type] : kTypes) {
    if (extension == known) return type;
  }
  return "application/octet-stream";
}

Headers headers(std::string_view md5, std::uint64_t length, std::string_view file_name, std::string_view date) {
  return {
      {"x-ms-blob-type", "BlockBlob"},
      {"Content-MD5", std::string(md5)},
      {"Content-Type", std::string(content_type(file_name))},
      {"Content-Length", std::to_string(length)},
      {"x-ms-version", "2021-12-02"},
      {"x-ms-date", std::string(date)},
  };
}

std::optional<std::string> error_code(std::string_view header_value) {
  for (const char ch : header_value) {
    const auto c = static_cast<unsigned char>(ch);
    // One byte out of range rejects the whole value. An empty value passes as an empty string,
    // which code_or_status() treats like no code.
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return std::nullopt;
  }
  return std::string(header_value);
}

std::string code_or_status(const Answer& answer) {
  if (answer.code && !answer.code->empty()) return *answer.code;
  return "HTTP " + std::to_string(answer.status);
}

Verdict classify(const Answer& answer, bool refreshed) {
  using Kind = Verdict::Kind;
  if (!answer.answered) return {Kind::Retry, {}};
  const auto status = answer.status;
  if (status >= 200 && status <= 299) return {Kind::Done, {}};
  // A first 401 asks for a new token; a 401 after the renewal falls through to the next line and
  // counts as a denial, so renewals cannot go on forever.
  if (status == 401 && !refreshed) return {Kind::Refresh, {}};
  if (status == 401 || status == 403 || status == 404) return {Kind::Denied, code_or_status(answer)};
  if (status == 408 || status == 429 || (status >= 500 && status <= 599)) return {Kind::Retry, {}};
  // Takes the rest, such as 400, 409 or the status 0 of an unreadable file.
  return {Kind::Failed, code_or_status(answer)};
}

}  // namespace meeting_storage::put
