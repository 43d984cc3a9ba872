/*
 * Answers requests from a queue of scripted replies and keeps a copy of each request. The server
 * calls answer() on connection threads while the test calls script() and received(), so one mutex
 * guards both lists.
 */
#include "testing/fakes/blob_storage/scripted_server.h"

namespace fakes::blob_storage {

ScriptedServer::ScriptedServer() : server_([this](const Received& request) { return answer(request); }) {}

void ScriptedServer::script(std::vector<Reply> replies) {
  std::lock_guard lock(mutex_);
  // Replaces whatever is left of an earlier script instead of adding to it.
  script_.assign(replies.begin(), replies.end());
}

std::vector<Received> ScriptedServer::received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

http_server::Answer ScriptedServer::answer(const Received& request) {
  std::lock_guard lock(mutex_);
  received_.push_back(request);
  Reply reply;
  if (!script_.empty()) {
    reply = std::move(script_.front());
    script_.pop_front();
  }
  return {reply.status, "", "application/xml", std::move(reply.headers)};
}

}  // namespace fakes::blob_storage
