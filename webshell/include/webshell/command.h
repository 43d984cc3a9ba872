#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

namespace webshell {

// One command call from a page: `POST zemly://localhost/__ipc/<command>`.
struct Request {
  std::string command;                          // the name after /__ipc/, exact bytes
  std::string window;                           // label of the calling window, from the request's own web view
  std::map<std::string, std::string> headers;   // request headers, lower-case names (e.g. "leg")
  std::string body;                             // the body bytes as sent
  bool raw = false;                             // true for a raw (application/octet-stream) body
  std::uint64_t page = 0;                       // which page load of that window sent it (IPC channels belong to it)
};

// Raw bytes as an answer (an image, for instance).
struct Bytes {
  std::string data;
  std::string mime_type;
};

// A failed command's value: usually a sentence, or an object (index errors).
struct Error {
  nlohmann::json value;
};

// A JSON answer keeps its members in the order the handler wrote them; a handler that builds a
// plain `nlohmann::json` converts to it (and its members go out sorted).
using Response = std::variant<nlohmann::ordered_json, Bytes, Error>;

// Called exactly once, from any thread; the shell finishes the request on the main thread.
using Reply = std::function<void(Response)>;

// Handles every command of one namespace. A handler that does not know the command answers
// `not_found(request)`, which the page sees as the same failure as an unknown name.
using CommandHandler = std::function<void(Request, Reply)>;

// The failure an unknown command gets: a sentence that names it.
Error not_found(const Request& request);

}  // namespace webshell
