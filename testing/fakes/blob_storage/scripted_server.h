#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// A loopback HTTP/1.1 server that answers Put Blob requests from a script, for the answers the
// emulator cannot be made to give (500s, 503 then 201, 401s, a 403 in the middle of a folder). It reads
// every request whole, records it, and answers the next scripted reply; once the script is used up it
// answers 201 Created.
namespace fakes::blob_storage {

struct Reply {
  int status = 201;
  std::vector<std::pair<std::string, std::string>> headers;
};

struct Received {
  std::string method;
  std::string target;                          // path and query as sent
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
};

class ScriptedServer {
 public:
  ScriptedServer();  // listens on 127.0.0.1, a port the system picks
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  std::string base() const;  // "http://127.0.0.1:<port>"
  void script(std::vector<Reply> replies);
  std::vector<Received> received() const;

 private:
  void serve();
  void answer(int fd);

  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::deque<Reply> script_;
  std::vector<Received> received_;
  std::thread thread_;
};

}  // namespace fakes::blob_storage
