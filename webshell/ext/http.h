#pragma once

#include "webshell/ext/extension.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

// The HTTP extension: requests from the pages, through libcurl, to the addresses the calling window
// may reach; the address and every redirect target are checked before anything connects there.
//
// Commands:
//   fetch: raw body (the request body, possibly empty) with the "args" header
//          {rid, method, url, headers: [[name, value]…], connectTimeout?, timeout? (milliseconds)}
//          → {status, url, headers: [[name, value]…]}; the body waits for fetch_read_body
//   fetch_read_body {rid} → the body's bytes
//   fetch_cancel {rid} → null; a running fetch ends with "http: cancelled"
// The page picks the request id (a string), so it can cancel before the answer arrives.
namespace webshell::ext::http {

class Http final : public Extension, public std::enable_shared_from_this<Http> {
 public:
  explicit Http(std::shared_ptr<const Host> host) : host_(std::move(host)) {}
  bool knows(std::string_view command) const override;
  void handle(Request request, capability::Grant grant, Reply reply) override;

 private:
  struct Exchange;
  void fetch(const Request& request, const nlohmann::json& args, capability::Grant grant, Reply reply);
  // Removes and answers the exchange of that id, if the window started it.
  std::shared_ptr<Exchange> take(const std::string& rid, const std::string& window);

  std::shared_ptr<const Host> host_;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Exchange>> exchanges_;
};

}  // namespace webshell::ext::http
