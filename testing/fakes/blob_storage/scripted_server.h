#pragma once

#include "testing/fakes/http_server/server.h"

#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

// A loopback server that answers Put Blob requests from a script, for the answers the emulator cannot
// be made to give (500s, 503 then 201, 401s, a 403 in the middle of a folder). It records every request
// with its body and answers the next scripted reply; once the script is used up it answers 201 Created.
namespace fakes::blob_storage {

struct Reply {
  int status = 201;
  std::vector<std::pair<std::string, std::string>> headers;
};

using Received = http_server::Received;

class ScriptedServer {
 public:
  ScriptedServer();

  std::string base() const { return server_.origin(); }  // "http://127.0.0.1:<port>"
  void script(std::vector<Reply> replies);
  std::vector<Received> received() const;

 private:
  http_server::Answer answer(const Received& request);

  mutable std::mutex mutex_;
  std::deque<Reply> script_;
  std::vector<Received> received_;
  http_server::Server server_;  // last: it stops answering before the script goes
};

}  // namespace fakes::blob_storage
