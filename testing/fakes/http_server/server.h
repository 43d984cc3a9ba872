#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// A small HTTP/1.1 server on 127.0.0.1 for the fakes of outside services: each request (with its
// body, by Content-Length) goes to the fake's handler on a thread of its own, and the handler's
// answer is written back before the connection closes. Given a certificate (testing/fakes/tls) it
// speaks HTTPS instead; a client that refuses the certificate never reaches the handler.
namespace fakes::http_server {

struct Received {
  std::string method;
  std::string target;                          // as sent: path and query
  std::string path;                            // the target before "?"
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
};

struct Answer {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
};

using Handler = std::function<Answer(const Received&)>;

// The server's certificate and private key, PEM.
struct Certificate {
  std::string cert_pem;
  std::string key_pem;
};

class Server {
 public:
  // Listens on a port the system picks; with a certificate, over TLS.
  explicit Server(Handler handler, std::optional<Certificate> certificate = std::nullopt);
  ~Server();  // stops listening and waits for the requests being answered
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  std::string origin() const;  // "http://127.0.0.1:<port>", or "https://…" over TLS
  int port() const { return port_; }

 private:
  struct Tls;
  void accept_loop();
  void serve(int fd);

  Handler handler_;
  std::unique_ptr<Tls> tls_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::vector<std::thread> connections_;
  std::thread acceptor_;
};

// A listening socket on 127.0.0.1 with a port the system picked; throws, naming `who`, when there
// is none.
struct Listener {
  int fd = -1;
  int port = 0;
};
Listener listen_on_loopback(const std::string& who);

// The decoded value of a key in a form or query text ("a=1&b=2"), or "" when absent.
std::string form_value(const std::string& form, const std::string& key);

}  // namespace fakes::http_server
