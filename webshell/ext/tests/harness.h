#pragma once

#include "webshell/ext/extension.h"

#include <future>
#include <memory>
#include <thread>
#include <vector>

// Calls extensions as the shell would, with blocking work on threads of its own.
namespace webshell::ext::testing {

class Harness {
 public:
  Harness() : host_(std::make_shared<Host>([this](std::function<void()> job) { start(std::move(job)); })) {}
  ~Harness() {
    for (auto& thread : threads_) thread.join();
  }

  std::shared_ptr<Host> host() const { return host_; }

  // Starts a call; the future holds its answer.
  std::future<Response> start_call(const CommandHandler& handler, Request request) {
    auto promise = std::make_shared<std::promise<Response>>();
    auto answer = promise->get_future();
    handler(std::move(request), [promise](Response response) { promise->set_value(std::move(response)); });
    return answer;
  }

  Response call(const CommandHandler& handler, Request request) {
    return start_call(handler, std::move(request)).get();
  }

 private:
  void start(std::function<void()> job) {
    std::lock_guard lock(mutex_);
    threads_.emplace_back(std::move(job));
  }
  std::shared_ptr<Host> host_;
  std::mutex mutex_;
  std::vector<std::thread> threads_;
};

inline Request json_request(std::string window, std::string command, const nlohmann::json& args) {
  Request request;
  request.window = std::move(window);
  request.command = std::move(command);
  request.body = args.dump();
  return request;
}

// A raw body with its arguments in the "args" header, as the page's wrappers send it.
inline Request raw_request(std::string window, std::string command, const nlohmann::json& args, std::string body) {
  Request request;
  request.window = std::move(window);
  request.command = std::move(command);
  request.headers["args"] = args.dump();  // no characters here that need percent-encoding
  request.body = std::move(body);
  request.raw = true;
  return request;
}

inline bool failed(const Response& response) { return std::holds_alternative<Error>(response); }
inline std::string error_text(const Response& response) {
  const auto* error = std::get_if<Error>(&response);
  return error && error->value.is_string() ? error->value.get<std::string>() : std::string();
}
inline nlohmann::json json_of(const Response& response) { return nlohmann::json(std::get<nlohmann::ordered_json>(response)); }
inline const std::string& bytes_of(const Response& response) { return std::get<Bytes>(response).data; }

}  // namespace webshell::ext::testing
