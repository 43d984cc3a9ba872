/*
 * Runs a Node program as a child process and talks to it through pipes. The constructor writes
 * certificate files for the host, starts the child and waits for its first output line, which
 * carries the port. Later lines are each parsed as one logged request and gathered in a list that
 * grows over the object's life.
 */
#include "testing/fakes/zemly_account/account_site.h"

#include <chrono>
#include <stdexcept>

namespace fakes::zemly_account {

AccountSite::AccountSite(std::string host, const std::filesystem::path& work, const nlohmann::json& script)
    : host_(std::move(host)) {
  const auto files = tls::write_files(work, tls::process_ca(), tls::process_ca().issue(host_));
  zemly::testing::ChildProcess::Options options;
  options.pipe_stdin = true;  // the fake ends when the test closes it
  options.stdout_to = zemly::testing::ChildProcess::Pipe{};
  node_ = std::make_unique<zemly::testing::ChildProcess>(
      std::vector<std::string>{"/usr/bin/env", "node", ZEMLY_ACCOUNT_FAKE_MAIN, "--cert", files.cert.string(), "--key",
                               files.key.string(), "--script", script.dump()},
      options);
  const auto first = node_->read_line(std::chrono::seconds(30));
  // Throwing here still destroys node_, which kills and reaps the child.
  if (!first) throw std::runtime_error("the fake account site did not start");
  port_ = nlohmann::json::parse(*first).at("port").get<std::uint16_t>();
}

std::vector<nlohmann::json> AccountSite::requests(std::size_t count) {
  // Fixed once, so the 10 seconds bound the whole wait and not each line. When it runs out, the
  // result may hold fewer than `count` requests.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (true) {
    const bool enough = requests_.size() >= count;
    const auto line = node_->read_line(enough ? std::chrono::steady_clock::now() : deadline);
    if (!line) break;
    requests_.push_back(nlohmann::json::parse(*line));
  }
  return requests_;
}

}  // namespace fakes::zemly_account
