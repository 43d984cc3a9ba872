/*
 * Serves scripted HTTP replies on a loopback port, one connection at a time on its own thread.
 * serve() accepts a connection and answer() reads the request, records it and sends the reply that
 * route() stored for its path, or a 404. A reply can stall partway through its body: the test sees
 * this through wait_until_stalled() and lets it go on with release(). mutex_ guards the routes,
 * the recorded requests and the two stall flags, which changed_ announces.
 */
#include "testing/fakes/update_feed/feed_server.h"

#include "testing/fakes/http_server/server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace fakes::update_feed {
namespace {

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // send() may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer
    // into an error return instead of a SIGPIPE that could end the test process.
    const auto n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string lower(std::string text) {
  // The unsigned char parameter matters: tolower is undefined for negative values other than EOF.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

std::string trim(std::string text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.erase(0, 1);
  return text;
}

// Reads up to the blank line that ends the headers and gives nullopt if the peer closes or fails
// before it. A request body is not parsed.
std::optional<Seen> read_request(int fd) {
  std::string data;
  char buffer[4096];
  while (data.find("\r\n\r\n") == std::string::npos) {
    const auto n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return std::nullopt;
    data.append(buffer, static_cast<std::size_t>(n));
  }
  Seen seen;
  const auto line_end = data.find("\r\n");
  const auto first = data.substr(0, line_end);
  const auto space = first.find(' ');
  seen.method = first.substr(0, space);
  // The target lies between the first and the last space: "GET /feed?x=1 HTTP/1.1" gives
  // "/feed?x=1".
  seen.target = first.substr(space + 1, first.rfind(' ') - space - 1);
  std::size_t at = line_end + 2;
  while (true) {
    const auto end = data.find("\r\n", at);
    // A line end right at the start of a line is the blank line; the read loop has made sure there
    // is one.
    if (end == at) break;
    const auto line = data.substr(at, end - at);
    if (const auto colon = line.find(':'); colon != std::string::npos) {
      // Names are stored in lower case, so look them up that way; a repeated header keeps its last
      // value.
      seen.headers[lower(trim(line.substr(0, colon)))] = trim(line.substr(colon + 1));
    }
    at = end + 2;
  }
  return seen;
}

const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 302: return "Found";
    case 404: return "Not Found";
    default: return "Status";
  }
}

}  // namespace

FeedServer::FeedServer() {
  const auto listener = http_server::listen_on_loopback("fake update feed");
  listener_ = listener.fd;
  port_ = listener.port;
  // The thread starts last because serve() uses listener_ at once.
  thread_ = std::thread([this] { serve(); });
}

FeedServer::~FeedServer() {
  // The order matters: the flag stops the accept loop, release() wakes an answer waiting in a
  // stall, and only after the join is the listener closed, when nothing polls it.
  stopping_ = true;
  release();
  thread_.join();
  ::close(listener_);
}

std::string FeedServer::base() const { return "http://127.0.0.1:" + std::to_string(port_); }

void FeedServer::route(const std::string& path, Reply reply) {
  std::lock_guard lock(mutex_);
  routes_[path] = std::move(reply);
}

std::vector<Seen> FeedServer::seen() const {
  std::lock_guard lock(mutex_);
  return seen_;
}

std::vector<Seen> FeedServer::seen(const std::string& path) const {
  std::vector<Seen> matching;
  // seen() returns a copy made under the lock, so moving requests out of it leaves the record
  // intact.
  for (auto& request : seen()) {
    if (request.target.substr(0, request.target.find('?')) == path) matching.push_back(std::move(request));
  }
  return matching;
}

void FeedServer::wait_until_stalled() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return stalled_; });
}

void FeedServer::release() {
  std::lock_guard lock(mutex_);
  // The flag is not set back, so later stalls pass without waiting.
  released_ = true;
  changed_.notify_all();
}

void FeedServer::serve() {
  while (!stopping_) {
    pollfd waiting{listener_, POLLIN, 0};
    // The 50 ms limit lets the loop notice stopping_ even when no client connects.
    if (::poll(&waiting, 1, 50) <= 0) continue;
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    answer(fd);
    ::close(fd);
  }
}

void FeedServer::answer(int fd) {
  auto request = read_request(fd);
  if (!request) return;
  Reply reply;
  reply.status = 404;
  reply.body = "not found";
  {
    std::lock_guard lock(mutex_);
    // Recorded before any byte of the answer goes out, so a client that has its reply can already
    // find the request in seen().
    seen_.push_back(*request);
    const auto path = request->target.substr(0, request->target.find('?'));
    // The reply is copied, so the lock isn't held while sending and route() may replace the entry
    // meanwhile.
    if (const auto it = routes_.find(path); it != routes_.end()) reply = it->second;
  }
  std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) +
                     "\r\nConnection: close\r\nContent-Type: " + reply.content_type + "\r\n";
  // Without a length the client takes the closed connection as the end of the body.
  if (reply.announce_length && reply.status != 204) head += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
  for (const auto& [name, value] : reply.headers) head += name + ": " + value + "\r\n";
  if (!write_all(fd, head + "\r\n") || reply.status == 204) return;
  for (std::size_t sent = 0; sent < reply.body.size();) {
    // Tested between pieces, so the stall falls on a piece boundary: with stall_after 10 and chunk
    // 4, it comes after 12 bytes.
    if (reply.stall_after && sent >= *reply.stall_after) {
      std::unique_lock lock(mutex_);
      stalled_ = true;
      changed_.notify_all();
      changed_.wait(lock, [this] { return released_; });
      // Cleared so that the following pieces don't stall again.
      reply.stall_after.reset();
    }
    // The last piece may be shorter; chunk must be above zero for the loop to advance.
    const auto piece = std::min(reply.chunk, reply.body.size() - sent);
    if (!write_all(fd, std::string_view(reply.body).substr(sent, piece))) return;
    sent += piece;
  }
}

}  // namespace fakes::update_feed
