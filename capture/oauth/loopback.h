#pragma once

#include "common/result.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// The one-shot listener on 127.0.0.1 that catches the browser's redirect at the end of an OAuth
// authorization. It answers the browser with a small page and every other request (a favicon, a
// stray tab, a foreign state) with a 404, and keeps waiting until the code, a refusal, a cancel or
// the deadline.
namespace oauth::loopback {

// The two sentences a flow answers the browser with.
struct LoopbackPages {
  std::string success;  // sent with the code
  std::string failure;  // sent when the provider reports an error
};

// The whole HTML page around one sentence.
std::string page(std::string_view sentence);

// The pages of the user's sign-in.
LoopbackPages sign_in_pages();

struct BindError {
  std::string text;  // "loopback: …"
};

struct WaitError {
  std::string text;
};

class Loopback {
 public:
  static common::Result<Loopback, BindError> bind(LoopbackPages pages);
  Loopback(Loopback&& other) noexcept;
  Loopback& operator=(Loopback&& other) noexcept;
  Loopback(const Loopback&) = delete;
  Loopback& operator=(const Loopback&) = delete;
  ~Loopback();

  // "http://127.0.0.1:<port>", no path and no trailing slash; the port is 0 when it cannot be read.
  std::string redirect_uri() const;

  // Blocks until the browser brings the code with the expected state (answered with the success
  // page), the provider refuses ("the provider refused: <error>", failure page), the cancel flag is
  // set ("cancelled") or the deadline passes ("no answer from the browser").
  common::Result<std::string, WaitError> wait_for_code(std::string_view state, const std::atomic<bool>& cancel,
                                                       std::chrono::steady_clock::time_point deadline);
  // `wait_for_code` while `open` (the browser opening the page) runs on a thread of its own: the
  // wait starts at once, so a browser that answers or a cancel is heard whatever the opener does.
  // `open` is given a flag set once the wait has ended, after which it waits for nothing more.
  // Returns once both have ended.
  common::Result<std::string, WaitError> open_and_wait(const std::function<void(const std::atomic<bool>& ended)>& open,
                                                       std::string_view state,
                                                       const std::atomic<bool>& cancel,
                                                       std::chrono::steady_clock::time_point deadline);

 private:
  Loopback(LoopbackPages pages, int fd) : pages_(std::move(pages)), fd_(fd) {}
  LoopbackPages pages_;
  int fd_ = -1;
};

// Writes one answer with status 200 and the body to the connection.
void respond(int connection, std::string_view body);

// The decoded value of the first query pair with exactly this key ("+" is a space, percent escapes
// decoded, invalid UTF-8 replaced).
std::optional<std::string> parse_redirect(std::string_view url, std::string_view key);

}  // namespace oauth::loopback
