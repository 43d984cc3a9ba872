/*
 * Fetches each opened address on its own thread and keeps the resulting body or error text. Pages
 * are added as fetches finish, so their order can differ from that of opened().
 */
#include "testing/fakes/identity_provider/fake_browser.h"

#include "webshell/ext/transfer.h"

namespace fakes::identity_provider {

void FakeBrowser::wait() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    // Takes the threads out under the lock but joins them without it, since each one needs the
    // mutex to store its page.
    threads.swap(threads_);
  }
  for (auto& thread : threads) thread.join();
}

void FakeBrowser::open(const std::string& url) {
  std::lock_guard lock(mutex_);
  opened_.push_back(url);
  threads_.emplace_back([this, url] {
    webshell::ext::transfer::Request request;
    request.url = url;
    request.timeout = std::chrono::seconds(30);
    request.use_proxy = false;  // a browser has proxy settings of its own
    auto answer = webshell::ext::transfer::perform(std::move(request), {});
    std::lock_guard lock(mutex_);
    pages_.push_back(answer ? answer->body : answer.error());
  });
}

std::vector<std::string> FakeBrowser::opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

std::vector<std::string> FakeBrowser::pages() const {
  std::lock_guard lock(mutex_);
  return pages_;
}

}  // namespace fakes::identity_provider
