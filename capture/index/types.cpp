/*
 * Builds the error values of index commands, turns them into JSON, and maps methods and system
 * errors to fixed names. The functions keep no state and can be called in any order. A failed file
 * removal can pass through two of them: kind_name turns its std::error_code into a word, and
 * delete_error carries that word beside the file name.
 */
#include "capture/index/types.h"

#include "common/text.h"

#include <cerrno>

namespace capture::index::types {

nlohmann::json to_json(const IndexError& error) {
  nlohmann::json value = nlohmann::json::object();
  value["code"] = error.code;
  // Only an empty optional leaves the key out: one that holds a JSON null still writes "data":
  // null.
  if (error.data) value["data"] = *error.data;
  value["message"] = error.message;
  return value;
}

// The codes from -32001 to -32011 lie in the range JSON-RPC leaves to implementations (-32000 to
// -32099); -32602 and -32603 are the protocol's own.
IndexError request_too_large() { return {-32001, "request_too_large"}; }
IndexError busy() { return {-32004, "busy"}; }
IndexError unavailable() { return {-32005, "unavailable"}; }
IndexError restarting() { return {-32006, "restarting"}; }
IndexError timeout() { return {-32008, "timeout"}; }
IndexError wrong_window() { return {-32009, "wrong_window"}; }
IndexError off() { return {-32010, "off"}; }
IndexError invalid_params() { return {-32602, "invalid_params"}; }
IndexError internal() { return {-32603, "internal"}; }

IndexError delete_error(std::string_view file, std::string_view kind) {
  IndexError error{-32011, "delete_failed"};
  // A name with bytes that are not UTF-8 can be stored here, but nlohmann's dump() throws on it by
  // default, so `file` should be valid UTF-8 beforehand.
  error.data = nlohmann::json{{"file", file}, {"kind", kind}};
  return error;
}

std::string_view method_name(IndexMethod method) {
  switch (method) {
    case IndexMethod::Status:
      return "status";
    case IndexMethod::Scan:
      return "scan";
    case IndexMethod::Rebuild:
      return "rebuild";
    case IndexMethod::ListMeetings:
      return "list_meetings";
    case IndexMethod::Search:
      return "search";
    case IndexMethod::GetMeeting:
      return "get_meeting";
    case IndexMethod::ReadLines:
      return "read_lines";
  }
  // Reached only by a value outside the enumerators; without a default case, compilers can warn
  // when a new method has no name.
  return "status";
}

std::string valid_utf8(std::string_view bytes) {
  std::string text;
  // A first guess only: U+FFFD takes three bytes, so "a", 0xFF, "b" grows from 3 bytes to 5.
  text.reserve(bytes.size());
  while (!bytes.empty()) {
    const auto decoded = common::text::decode(bytes);
    common::text::append_utf8(text, decoded.code_point);
    // The loop ends only because each decoded length is at least 1, and it must not exceed the
    // bytes left.
    bytes.remove_prefix(decoded.length);
  }
  return text;
}

std::string_view kind_name(std::error_code error) {
  // Numbers mean errno values only in these two categories; in another one, a 2 need not be
  // ENOENT.
  if (error.category() != std::system_category() && error.category() != std::generic_category()) {
    return "Uncategorized";
  }
  switch (error.value()) {
    case ENOENT: return "NotFound";
    case EPERM:
    case EACCES: return "PermissionDenied";
    case ECONNREFUSED: return "ConnectionRefused";
    case ECONNRESET: return "ConnectionReset";
    case EHOSTUNREACH: return "HostUnreachable";
    case ENETUNREACH: return "NetworkUnreachable";
    case ECONNABORTED: return "ConnectionAborted";
    case ENOTCONN: return "NotConnected";
    case EADDRINUSE: return "AddrInUse";
    case EADDRNOTAVAIL: return "AddrNotAvailable";
    case ENETDOWN: return "NetworkDown";
    case EPIPE: return "BrokenPipe";
    case EEXIST: return "AlreadyExists";
    // On Linux EWOULDBLOCK has the same value, so a case of its own would not compile.
    case EAGAIN: return "WouldBlock";
    case ENOTDIR: return "NotADirectory";
    case EISDIR: return "IsADirectory";
    case ENOTEMPTY: return "DirectoryNotEmpty";
    case EROFS: return "ReadOnlyFilesystem";
    case ELOOP: return "FilesystemLoop";
    case ESTALE: return "StaleNetworkFileHandle";
    case EINVAL: return "InvalidInput";
    case ETIMEDOUT: return "TimedOut";
    case ENOSPC: return "StorageFull";
    case ESPIPE: return "NotSeekable";
    case EDQUOT: return "QuotaExceeded";
    case EFBIG: return "FileTooLarge";
    case EBUSY: return "ResourceBusy";
    case ETXTBSY: return "ExecutableFileBusy";
    case EDEADLK: return "Deadlock";
    case EXDEV: return "CrossesDevices";
    case EMLINK: return "TooManyLinks";
    case ENAMETOOLONG: return "InvalidFilename";
    case E2BIG: return "ArgumentListTooLong";
    case EINTR: return "Interrupted";
    case ENOSYS: return "Unsupported";
    case ENOMEM: return "OutOfMemory";
    case EINPROGRESS: return "InProgress";
    // Also takes 0, the value of an error_code that holds no error.
    default: return "Uncategorized";
  }
}

}  // namespace capture::index::types
