#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// A loopback HTTP/1.1 server standing in for the update feed and the archive host: it answers set
// replies by path, records every request it saw, and can hold an answer half-way until released.
namespace fakes::update_feed {

struct Reply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  bool announce_length = true;             // without it the body ends when the connection closes
  std::size_t chunk = 65536;               // the body is written in pieces of this size
  std::optional<std::size_t> stall_after;  // hold after this many body bytes until release()
  std::vector<std::pair<std::string, std::string>> headers;
};

struct Seen {
  std::string method;
  std::string target;                         // path and query as sent
  std::map<std::string, std::string> headers; // lower-case names
};

class FeedServer {
 public:
  FeedServer();  // listens on 127.0.0.1, a port the system picks
  ~FeedServer();
  FeedServer(const FeedServer&) = delete;
  FeedServer& operator=(const FeedServer&) = delete;

  std::string base() const;  // "http://127.0.0.1:<port>"
  void route(const std::string& path, Reply reply);  // path without the query; unknown paths get 404
  std::vector<Seen> seen() const;
  std::vector<Seen> seen(const std::string& path) const;

  void wait_until_stalled();  // blocks until an answer holds at its stall point
  void release();             // lets held answers go on

 private:
  void serve();
  void answer(int fd);

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, Reply> routes_;
  std::vector<Seen> seen_;
  bool stalled_ = false;
  bool released_ = false;
  std::thread thread_;
};

}  // namespace fakes::update_feed
