/*
 * Runs a small HTTP server on loopback sockets, plain or over OpenSSL. The constructor opens the
 * listener and starts one thread in accept_loop(), which starts a further thread in serve() for
 * each connection. There the request is parsed into a Received, handed to the handler, and the
 * answer written back before the connection closes. Handlers can run at the same time on several
 * threads, so they must guard their own state. The destructor ends the accept thread first and
 * then joins the connection threads.
 */
#include "testing/fakes/http_server/server.h"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <csignal>
#include <stdexcept>
#include <string_view>

namespace fakes::http_server {
namespace {

std::string reason_of(int status) {
  switch (status) {
    case 200: return "OK";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

// One connection's bytes, over the plain socket or TLS.
class Stream {
 public:
  Stream(int fd, SSL* ssl) : fd_(fd), ssl_(ssl) {}
  // Bytes read into the buffer; 0 or less at the end or on a failure.
  long read(char* into, std::size_t size) {
    if (ssl_) return SSL_read(ssl_, into, static_cast<int>(size));
    return ::recv(fd_, into, size, 0);
  }
  void write_all(std::string_view data) {
    // One call may send only part of the data, so the loop drops what went out and sends the rest.
    // A failed write ends it silently, as the client is then gone.
    while (!data.empty()) {
      const long sent = ssl_ ? SSL_write(ssl_, data.data(), static_cast<int>(data.size()))
                             : ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (sent <= 0) return;
      data.remove_prefix(static_cast<std::size_t>(sent));
    }
  }

 private:
  int fd_;
  SSL* ssl_;
};

bool read_request(Stream& stream, Received& out) {
  std::string data;
  char chunk[4096];
  std::size_t head_end;
  // The head may arrive in several pieces, so the whole buffer is searched again after each read.
  // A client that closes before the blank line gets no answer.
  while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
    const auto got = stream.read(chunk, sizeof chunk);
    if (got <= 0) return false;
    data.append(chunk, static_cast<std::size_t>(got));
  }
  std::size_t line_start = 0;
  // The last header line ends exactly at head_end, hence the "<=" here and the break at the bottom
  // of the loop.
  for (std::size_t line_end; (line_end = data.find("\r\n", line_start)) <= head_end; line_start = line_end + 2) {
    const auto line = data.substr(line_start, line_end - line_start);
    if (line_start == 0) {
      // Splits at the first and last space: "GET /a?x=1 HTTP/1.1" gives method "GET", target
      // "/a?x=1" and path "/a".
      const auto first = line.find(' ');
      const auto last = line.rfind(' ');
      out.method = line.substr(0, first);
      out.target = line.substr(first + 1, last - first - 1);
      out.path = out.target.substr(0, out.target.find('?'));
    } else if (const auto colon = line.find(':'); colon != std::string::npos) {
      std::string name = line.substr(0, colon);
      // Handlers look headers up by lower-case name, whatever case the client sent. A repeated
      // header keeps its last value.
      for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      const auto value_start = line.find_first_not_of(' ', colon + 1);
      out.headers[name] = value_start == std::string::npos ? "" : line.substr(value_start);
    }
    if (line_end == head_end) break;
  }
  // The reads above may already have taken in part of the body; it starts after the four bytes of
  // the blank line.
  out.body = data.substr(head_end + 4);
  const auto length = out.headers.find("content-length");
  // Without a Content-Length nothing more is read, and the body is just what came along with the
  // head.
  const std::size_t wanted = length == out.headers.end() ? 0 : std::stoul(length->second);
  while (out.body.size() < wanted) {
    const auto got = stream.read(chunk, sizeof chunk);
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
    // Decoding comes after the splitting, so an escaped "&" or "=" inside a value does not cut it.
    // The first pair with the key wins, and a key without "=" gives the same "" as an absent one.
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
  // The zeroed address asks for port 0, so the system picks one, and getsockname() has to read the
  // chosen port back after the bind.
  if (listener.fd < 0 || ::bind(listener.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener.fd, 64) != 0 || ::getsockname(listener.fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error(who + ": cannot listen on 127.0.0.1");
  }
  listener.port = ntohs(address.sin_port);
  return listener;
}

// The server side of TLS: one context with the certificate and its key.
struct Server::Tls {
  struct ContextFree {
    void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
  };
  std::unique_ptr<SSL_CTX, ContextFree> context{SSL_CTX_new(TLS_server_method())};

  explicit Tls(const Certificate& certificate) {
    // The BIO reads straight from the string's memory without copying it, so the PEM text must
    // outlive the parsing below.
    const auto bio = [](const std::string& pem) {
      return std::unique_ptr<BIO, decltype(&BIO_free)>(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
    };
    auto cert_bio = bio(certificate.cert_pem);
    auto key_bio = bio(certificate.key_pem);
    std::unique_ptr<X509, decltype(&X509_free)> cert(PEM_read_bio_X509(cert_bio.get(), nullptr, nullptr, nullptr), X509_free);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr),
                                                             EVP_PKEY_free);
    // The context takes references of its own to the certificate and key, so the local pointers
    // may free theirs. Setting the key after the certificate also makes OpenSSL refuse a key that
    // does not belong to it.
    if (!context || !cert || !key || SSL_CTX_use_certificate(context.get(), cert.get()) != 1 ||
        SSL_CTX_use_PrivateKey(context.get(), key.get()) != 1) {
      throw std::runtime_error("fake http server: the certificate cannot be used");
    }
  }
};

Server::Server(Handler handler, std::optional<Certificate> certificate) : handler_(std::move(handler)) {
  if (certificate) {
    // TLS writes go through write(), which raises SIGPIPE when a client has already given up.
    std::signal(SIGPIPE, SIG_IGN);
    tls_ = std::make_unique<Tls>(*certificate);
  }
  const auto listener = listen_on_loopback("fake http server");
  listener_ = listener.fd;
  port_ = listener.port;
  // Started last, because the accept thread and the connections it starts use the listener, the
  // TLS context and the handler at once.
  acceptor_ = std::thread([this] { accept_loop(); });
}

Server::~Server() {
  // The order matters: the flag ends the accept loop, and only after its join can connections_ no
  // longer grow, so the joins below reach every connection thread.
  stopping_ = true;
  ::shutdown(listener_, SHUT_RDWR);
  acceptor_.join();
  ::close(listener_);
  std::lock_guard lock(mutex_);
  for (auto& connection : connections_) connection.join();
}

std::string Server::origin() const { return (tls_ ? "https" : "http") + std::string("://127.0.0.1:") + std::to_string(port_); }

void Server::accept_loop() {
  while (!stopping_) {
    pollfd waiting{listener_, POLLIN, 0};
    // The timeout of 100 ms makes the loop look at stopping_ again even when no client connects.
    if (::poll(&waiting, 1, 100) <= 0) continue;
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mutex_);
    connections_.emplace_back([this, fd] { serve(fd); });
  }
}

void Server::serve(int fd) {
  // Stays null without a certificate, which makes the Stream use the plain socket calls.
  std::unique_ptr<SSL, decltype(&SSL_free)> ssl(tls_ ? SSL_new(tls_->context.get()) : nullptr, SSL_free);
  if (ssl && (SSL_set_fd(ssl.get(), fd) != 1 || SSL_accept(ssl.get()) != 1)) {
    ::close(fd);  // the client refused the certificate, or spoke no TLS
    return;
  }
  Stream stream(fd, ssl.get());
  Received received;
  if (read_request(stream, received)) {
    const Answer answer = handler_(received);
    std::string out = "HTTP/1.1 " + std::to_string(answer.status) + " " + reason_of(answer.status) +
                      "\r\nContent-Type: " + answer.content_type +
                      "\r\nContent-Length: " + std::to_string(answer.body.size()) + "\r\nConnection: close\r\n";
    for (const auto& [name, value] : answer.headers) out += name + ": " + value + "\r\n";
    out += "\r\n" + answer.body;
    stream.write_all(out);
  }
  if (ssl) SSL_shutdown(ssl.get());
  // SSL_set_fd() leaves the descriptor open when the SSL object is freed, so it is closed
  // separately, after the TLS shutdown has used it.
  ssl.reset();
  ::close(fd);
}

}  // namespace fakes::http_server
