/*
 * Answers HTTPS requests from a script held in memory. The constructor starts the server and then
 * sends the host's port 443 to the port it got; each request runs through answer(), which records
 * it and takes the next reply off the queue. One mutex guards the script, the record and the
 * stopping flag, because the test may call script() or received() while requests are being
 * answered.
 */
#include "testing/fakes/ai_rest/ai_rest_server.h"

#include <nlohmann/json.hpp>

namespace fakes::ai_rest {

AiRestServer::AiRestServer(const std::string& host, const std::string& certificate_host) {
  const auto leaf = tls::process_ca().issue(certificate_host.empty() ? host : certificate_host);
  server_ = std::make_unique<http_server::Server>([this](const http_server::Received& request) { return answer(request); },
                                                  http_server::Certificate{leaf.cert_pem, leaf.key_pem});
  trust_ = std::make_unique<tls::TrustInProcess>(
      tls::process_ca_file(), std::vector<tls::HostMapping>{{host, 443, static_cast<std::uint16_t>(server_->port())}});
}

AiRestServer::~AiRestServer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stopping_changed_.notify_all();
  server_.reset();
}

void AiRestServer::script(std::vector<Reply> replies) {
  std::lock_guard lock(mutex_);
  script_.assign(replies.begin(), replies.end());
}

std::vector<Request> AiRestServer::received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

http_server::Answer AiRestServer::answer(const http_server::Received& request) {
  std::unique_lock lock(mutex_);
  received_.push_back({request, std::chrono::steady_clock::now()});
  if (script_.empty()) return http_server::Answer{500, R"({"error":{"code":"unscripted","status":"INTERNAL"}})", "application/json", {}};
  const Reply reply = script_.front();
  script_.pop_front();
  // The wait releases the mutex, so other requests and received() go on during a long delay. The
  // reply was copied and popped beforehand, so a request arriving meanwhile gets the one after it.
  stopping_changed_.wait_for(lock, reply.delay, [this] { return stopping_; });
  return http_server::Answer{reply.status, reply.body, "application/json", {}};
}

std::string google_answer(const std::string& text) {
  return nlohmann::json{{"candidates",
                         {{{"content", {{"role", "model"}, {"parts", {{{"text", text}}}}}}, {"finishReason", "STOP"}}}}}
      .dump();
}

std::string azure_answer(const std::string& text) {
  return nlohmann::json{
      {"choices",
       {{{"index", 0}, {"finish_reason", "stop"}, {"message", {{"role", "assistant"}, {"content", text}}}}}}}
      .dump();
}

}  // namespace fakes::ai_rest
