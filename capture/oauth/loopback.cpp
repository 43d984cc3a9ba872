#include "capture/oauth/loopback.h"

#include "common/text.h"

#include "webshell/ext/url.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

namespace oauth::loopback {
namespace {

using Clock = std::chrono::steady_clock;

// Checked before each read, so the buffer can pass it by less than one chunk: 8191 bytes still
// allow a further 1024.
constexpr std::size_t kLineLimit = 8192;
constexpr auto kConnectionTime = std::chrono::seconds(2);
// Serves both as the longest single poll on a client and as the pause between accept attempts, so
// it bounds how late a cancel is noticed in either place.
constexpr auto kIdlePoll = std::chrono::milliseconds(200);

std::string system_error(int error) { return std::strerror(error); }

// Closes a socket when it goes out of scope.
class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }
  // Hands the descriptor to the caller and leaves -1 behind, so the destructor no longer closes
  // it.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

void answer(int connection, std::string_view status, std::string_view body) {
  std::string out = "HTTP/1.1 " + std::string(status) +
                    "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
                    "\r\nConnection: close\r\n\r\n";
  out += body;
  // One write; a browser that went away meanwhile is of no concern.
  [[maybe_unused]] const auto written = ::send(connection, out.data(), out.size(), MSG_NOSIGNAL);
}

void not_found(int connection) { answer(connection, "404 Not Found", "Not for Zemly."); }

// Whether the connection has bytes to read before the deadline; it looks at the cancel flag at
// least every idle poll meanwhile, so a cancel never waits for a slow client.
bool readable(int connection, Clock::time_point deadline, const std::atomic<bool>& cancel) {
  for (;;) {
    const auto now = Clock::now();
    if (cancel || now >= deadline) return false;
    // Rounded up, because 0.4 ms left would otherwise become a poll of 0 ms and the loop would
    // spin until the deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(std::min<Clock::duration>(deadline - now, kIdlePoll));
    pollfd watched{connection, POLLIN, 0};
    const int ready = ::poll(&watched, 1, static_cast<int>(left.count()));
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
}

// The request line, or nothing when the client sent none within the connection's deadline (all
// reads together), closed early, sent too much or the flow was cancelled.
std::optional<std::string> read_request_line(int connection, Clock::time_point deadline,
                                             const std::atomic<bool>& cancel) {
  std::string buffer;
  buffer.reserve(1024);
  for (;;) {
    // The search covers the whole buffer each time, so a CR at the end of one read and the LF at
    // the start of the next are still found. Headers that came in the same read are cut off.
    if (const auto end = buffer.find("\r\n"); end != std::string::npos) {
      buffer.resize(end);
      break;
    }
    if (buffer.size() >= kLineLimit || !readable(connection, deadline, cancel)) return std::nullopt;
    char chunk[1024];
    const auto got = ::recv(connection, chunk, sizeof chunk, 0);
    if (got < 0 && errno == EINTR) continue;
    // Zero means the client closed its side, a negative value a failed or timed-out read; a line
    // without its CRLF is dropped either way.
    if (got <= 0) return std::nullopt;
    buffer.append(chunk, static_cast<std::size_t>(got));
  }
  return common::text::replace_invalid_utf8(buffer);
}

std::vector<std::string_view> words_of(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    const auto start = at;
    while (at < line.size() && line[at] != ' ' && line[at] != '\t') ++at;
    if (at > start) words.push_back(line.substr(start, at - start));
  }
  return words;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Works in one pass, so a plus sign that comes out of an escape stays one: "%2B" gives 2 * 16 + 11
// = 43, which is '+', while a bare '+' becomes a space. An escape that is cut short or not
// hexadecimal, such as "%zz", is kept as it stands. UTF-8 is repaired only at the end, since one
// character may span several escapes.
std::string form_decode(std::string_view text) {
  std::string bytes;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] == '+') {
      bytes += ' ';
    } else if (text[at] == '%' && at + 2 < text.size() && hex_value(text[at + 1]) >= 0 &&
               hex_value(text[at + 2]) >= 0) {
      bytes += static_cast<char>(hex_value(text[at + 1]) * 16 + hex_value(text[at + 2]));
      at += 2;
    } else {
      bytes += text[at];
    }
  }
  return common::text::replace_invalid_utf8(bytes);
}

}  // namespace

std::string page(std::string_view sentence) {
  return "<!doctype html><meta charset=utf-8><title>Zemly</title>"
         "<body style=\"font:15px -apple-system,sans-serif;padding:40px\">" +
         std::string(sentence) + "</body>";
}

LoopbackPages sign_in_pages() {
  return {page("You're signed in to Zemly. You can close this tab and go back to Zemly."),
          page("Zemly was not signed in. You can close this tab.")};
}

common::Result<Loopback, BindError> Loopback::bind(LoopbackPages pages) {
  Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (socket.fd() < 0) return common::err(BindError{"loopback: " + system_error(errno)});
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port; redirect_uri reads it back from the socket.
  address.sin_port = 0;
  if (::bind(socket.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(socket.fd(), 8) != 0) {
    return common::err(BindError{"loopback: " + system_error(errno)});
  }
  // Without O_NONBLOCK, accept4 in wait_for_code would sleep until a client came, and neither the
  // cancel flag nor the deadline would be looked at.
  const int flags = ::fcntl(socket.fd(), F_GETFL);
  if (flags < 0 || ::fcntl(socket.fd(), F_SETFL, flags | O_NONBLOCK) != 0) {
    return common::err(BindError{"loopback: " + system_error(errno)});
  }
  return Loopback(std::move(pages), socket.release());
}

Loopback::Loopback(Loopback&& other) noexcept : pages_(std::move(other.pages_)), fd_(std::exchange(other.fd_, -1)) {}

Loopback& Loopback::operator=(Loopback&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    pages_ = std::move(other.pages_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

Loopback::~Loopback() {
  if (fd_ >= 0) ::close(fd_);
}

std::string Loopback::redirect_uri() const {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  int port = 0;
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) port = ntohs(address.sin_port);
  return "http://127.0.0.1:" + std::to_string(port);
}

common::Result<std::string, WaitError> Loopback::wait_for_code(std::string_view state, const std::atomic<bool>& cancel,
                                                             Clock::time_point deadline) {
  for (;;) {
    // Cancel is tested before the deadline, so it wins when both hold.
    if (cancel) return common::err(WaitError{"cancelled"});
    if (Clock::now() > deadline) return common::err(WaitError{"no answer from the browser"});
    Socket connection(::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC));
    if (connection.fd() < 0) {
      const int error = errno;
      // An empty queue is the normal case here; a browser that connects during the sleep waits in
      // the backlog.
      if (error == EAGAIN || error == EWOULDBLOCK) {
        std::this_thread::sleep_for(kIdlePoll);
        continue;
      }
      if (error == ECONNRESET || error == ECONNABORTED || error == EINTR) continue;
      return common::err(WaitError{"loopback: " + system_error(error)});
    }
    // One client may hold the wait for 2 s at most, and never past the overall deadline.
    const auto own_deadline = std::min(Clock::now() + kConnectionTime, deadline);
    const timeval read_timeout{2, 0};
    const int flags = ::fcntl(connection.fd(), F_GETFL);
    if (flags < 0 || ::fcntl(connection.fd(), F_SETFL, flags & ~O_NONBLOCK) != 0 ||
        ::setsockopt(connection.fd(), SOL_SOCKET, SO_RCVTIMEO, &read_timeout, sizeof read_timeout) != 0) {
      continue;
    }
    const auto line = read_request_line(connection.fd(), own_deadline, cancel);
    if (!line) continue;
    const auto words = words_of(*line);
    if (words.size() < 2 || words[0] != "GET") {
      not_found(connection.fd());
      continue;
    }
    const std::string url = "http://127.0.0.1" + std::string(words[1]);
    if (!webshell::ext::url::parse(url)) {
      not_found(connection.fd());
      continue;
    }
    const auto code = parse_redirect(url, "code");
    const auto got_state = parse_redirect(url, "state");
    const auto error = parse_redirect(url, "error");
    // The code is looked at first, so a request with the right state and both code and error
    // succeeds. An empty code counts as present. An error with a foreign or missing state falls
    // through to the 404 and does not end the wait.
    if (got_state && *got_state == state && code) {
      respond(connection.fd(), pages_.success);
      return *code;
    }
    if (got_state && *got_state == state && error) {
      respond(connection.fd(), pages_.failure);
      return common::err(WaitError{"the provider refused: " + *error});
    }
    not_found(connection.fd());
  }
}

void respond(int connection, std::string_view body) { answer(connection, "200 OK", body); }

std::optional<std::string> parse_redirect(std::string_view url, std::string_view key) {
  const auto mark = url.find('?');
  if (mark == std::string_view::npos) return std::nullopt;
  auto query = url.substr(mark + 1);
  query = query.substr(0, query.find('#'));
  // Pairs are split before decoding, so an escaped '&' or '=' stays inside its value. For
  // "a=1&a=2" and key a, start 0 and end 3 give "a=1" and the result "1". Without a further '&',
  // end is the query's size and start moves one past it, which ends the loop.
  for (std::size_t start = 0; start <= query.size();) {
    const auto end = std::min(query.find('&', start), query.size());
    const auto pair = query.substr(start, end - start);
    if (!pair.empty()) {
      const auto equals = pair.find('=');
      const auto name = form_decode(pair.substr(0, equals));
      if (name == key) return form_decode(equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1));
    }
    start = end + 1;
  }
  return std::nullopt;
}

common::Result<std::string, WaitError> Loopback::open_and_wait(
    const std::function<void(const std::atomic<bool>& ended)>& open, std::string_view state,
    const std::atomic<bool>& cancel, Clock::time_point deadline) {
  // Declared before the thread so that it outlives it: the jthread's destructor joins on return,
  // before the flag is destroyed.
  std::atomic<bool> ended{false};
  const std::jthread opening([&open, &ended] { open(ended); });
  auto code = wait_for_code(state, cancel, deadline);
  // Has to be set before the return, because the join then waits for open, which may be watching
  // this flag.
  ended = true;
  return code;
}

}  // namespace oauth::loopback
