#include "testing/fakes/http_server/server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <stdexcept>

namespace fakes::http_server {
namespace {

std::string reason_of(int status) {
  switch (status) {
    case 200: return "OK";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    default: return "Status";
  }
}

bool read_request(int fd, Received& out) {
  std::string data;
  char chunk[4096];
  std::size_t head_end;
  while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
    const auto got = ::recv(fd, chunk, sizeof chunk, 0);
    if (got <= 0) return false;
    data.append(chunk, static_cast<std::size_t>(got));
  }
  std::size_t line_start = 0;
  for (std::size_t line_end; (line_end = data.find("\r\n", line_start)) <= head_end; line_start = line_end + 2) {
    const auto line = data.substr(line_start, line_end - line_start);
    if (line_start == 0) {
      const auto first = line.find(' ');
      const auto last = line.rfind(' ');
      out.method = line.substr(0, first);
      out.target = line.substr(first + 1, last - first - 1);
      out.path = out.target.substr(0, out.target.find('?'));
    } else if (const auto colon = line.find(':'); colon != std::string::npos) {
      std::string name = line.substr(0, colon);
      for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      const auto value_start = line.find_first_not_of(' ', colon + 1);
      out.headers[name] = value_start == std::string::npos ? "" : line.substr(value_start);
    }
    if (line_end == head_end) break;
  }
  out.body = data.substr(head_end + 4);
  const auto length = out.headers.find("content-length");
  const std::size_t wanted = length == out.headers.end() ? 0 : std::stoul(length->second);
  while (out.body.size() < wanted) {
    const auto got = ::recv(fd, chunk, sizeof chunk, 0);
    if (got <= 0) return false;
    out.body.append(chunk, static_cast<std::size_t>(got));
  }
  return true;
}

int hex(char c) { return std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::tolower(c) - 'a' + 10); }

std::string decode(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

std::string form_value(const std::string& form, const std::string& key) {
  std::size_t start = 0;
  while (start <= form.size()) {
    auto end = form.find('&', start);
    if (end == std::string::npos) end = form.size();
    const auto pair = form.substr(start, end - start);
    const auto equals = pair.find('=');
    if (decode(pair.substr(0, equals)) == key) return equals == std::string::npos ? "" : decode(pair.substr(equals + 1));
    start = end + 1;
  }
  return "";
}

Listener listen_on_loopback(const std::string& who) {
  Listener listener{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0), 0};
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener.fd < 0 || ::bind(listener.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener.fd, 64) != 0 || ::getsockname(listener.fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error(who + ": cannot listen on 127.0.0.1");
  }
  listener.port = ntohs(address.sin_port);
  return listener;
}

Server::Server(Handler handler) : handler_(std::move(handler)) {
  const auto listener = listen_on_loopback("fake http server");
  listener_ = listener.fd;
  port_ = listener.port;
  acceptor_ = std::thread([this] { accept_loop(); });
}

Server::~Server() {
  stopping_ = true;
  ::shutdown(listener_, SHUT_RDWR);
  acceptor_.join();
  ::close(listener_);
  std::lock_guard lock(mutex_);
  for (auto& connection : connections_) connection.join();
}

std::string Server::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

void Server::accept_loop() {
  while (!stopping_) {
    pollfd waiting{listener_, POLLIN, 0};
    if (::poll(&waiting, 1, 100) <= 0) continue;
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mutex_);
    connections_.emplace_back([this, fd] { serve(fd); });
  }
}

void Server::serve(int fd) {
  Received received;
  if (read_request(fd, received)) {
    const Answer answer = handler_(received);
    std::string out = "HTTP/1.1 " + std::to_string(answer.status) + " " + reason_of(answer.status) +
                      "\r\nContent-Type: " + answer.content_type +
                      "\r\nContent-Length: " + std::to_string(answer.body.size()) + "\r\nConnection: close\r\n";
    for (const auto& [name, value] : answer.headers) out += name + ": " + value + "\r\n";
    out += "\r\n" + answer.body;
    for (std::string_view rest = out; !rest.empty();) {
      const auto sent = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
      if (sent <= 0) break;
      rest.remove_prefix(static_cast<std::size_t>(sent));
    }
  }
  ::close(fd);
}

}  // namespace fakes::http_server
