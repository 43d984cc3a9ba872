#pragma once

#include "testing/fakes/http_server/server.h"
#include "testing/fakes/tls/test_ca.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// A vendor's REST AI service on loopback, over HTTPS under the vendor's real host name: it answers
// each POST with the next scripted reply (status, body, delay) and records every request with its
// headers, body and arrival time. Once the script is used up it answers 500.
//
//   fakes::ai_rest::AiRestServer vertex("eu-aiplatform.googleapis.com");
//   vertex.script({{503, ""}, {200, fakes::ai_rest::google_answer("Hello")}});
//
// Its certificate comes from the process's test CA (testing/fakes/tls) and is issued for the host
// name, or for `certificate_host` when given (a client must refuse that). While it lives, the test
// build's clients in this process trust the CA and send the host's port 443 to the fake.
namespace fakes::ai_rest {

struct Reply {
  int status = 200;
  std::string body;
  std::chrono::milliseconds delay{0};  // before the answer is written
};

struct Request {
  http_server::Received received;
  std::chrono::steady_clock::time_point at;  // when it was read
};

class AiRestServer {
 public:
  explicit AiRestServer(const std::string& host, const std::string& certificate_host = "");
  ~AiRestServer();  // answers the delayed requests at once, then stops

  void script(std::vector<Reply> replies);
  std::vector<Request> received() const;

 private:
  http_server::Answer answer(const http_server::Received& request);

  mutable std::mutex mutex_;
  std::condition_variable stopping_changed_;
  bool stopping_ = false;
  std::deque<Reply> script_;
  std::vector<Request> received_;
  std::unique_ptr<http_server::Server> server_;
  std::unique_ptr<tls::TrustInProcess> trust_;
};

// A 200 body of each vendor that carries `text` as the generated answer.
std::string google_answer(const std::string& text);
std::string azure_answer(const std::string& text);

}  // namespace fakes::ai_rest
