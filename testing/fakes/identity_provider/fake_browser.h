#pragma once

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fakes::identity_provider {

// Stands in for the default browser of a sign-in: opening an address fetches it on a thread of
// its own and follows the redirects (the identity provider's back to the loopback listener), like
// a user who allows everything.
class FakeBrowser {
 public:
  FakeBrowser() = default;
  ~FakeBrowser() { wait(); }
  FakeBrowser(const FakeBrowser&) = delete;
  FakeBrowser& operator=(const FakeBrowser&) = delete;

  // Returns at once, as a browser does.
  void open(const std::string& url);

  // Waits until every page opened so far has been fetched.
  void wait();

  // Every address opened, and the body of each last page (or the fetch's error), in order.
  std::vector<std::string> opened() const;
  std::vector<std::string> pages() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> opened_;
  std::vector<std::string> pages_;
  std::vector<std::thread> threads_;
};

}  // namespace fakes::identity_provider
