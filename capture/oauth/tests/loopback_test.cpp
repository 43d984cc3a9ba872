/*
 * Drives a bound listener over TCP connections and compares its answers byte for byte. The fixture
 * binds it in SetUp, wait runs wait_for_code on another thread with the state "st", and the test
 * thread plays the browser through get, request or a raw socket. The cancel_ flag and the future's
 * result link the two threads. A wait must be brought to an end by a code, a refusal, a cancel or
 * the deadline, because the future from std::async blocks in its destructor.
 */
#include "capture/oauth/loopback.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <string>

namespace oauth::loopback {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Outcome = common::Result<std::string, WaitError>;

const std::string kNotFound =
    "HTTP/1.1 404 Not Found\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 14\r\n"
    "Connection: close\r\n\r\nNot for Zemly.";

int port_of(const Loopback& loopback) {
  const auto uri = loopback.redirect_uri();
  // Relies on the address having no path after the port.
  return std::stoi(uri.substr(uri.rfind(':') + 1));
}

int connect_to(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  return fd;
}

// Everything the listener answers until it closes the connection.
std::string read_all(int fd) {
  std::string answer;
  char buffer[4096];
  // A reset ends the loop like an orderly close, so a client dropped without an answer reads as an
  // empty text.
  for (ssize_t got; (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<size_t>(got));
  ::close(fd);
  return answer;
}

// Sends the bytes as one browser request and answers what came back.
std::string request(int port, const std::string& bytes) {
  const int fd = connect_to(port);
  EXPECT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  return read_all(fd);
}

std::string get(int port, const std::string& target) {
  return request(port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
}

class LoopbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto bound = Loopback::bind({page("yes"), page("no")});
    ASSERT_TRUE(bound.ok());
    loopback_.emplace(std::move(bound).value());
    port_ = port_of(*loopback_);
  }

  std::future<Outcome> wait(Clock::duration within = 60s) {
    return std::async(std::launch::async, [this, within] { return loopback_->wait_for_code("st", cancel_, Clock::now() + within); });
  }

  static std::string answer_with(const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
  }

  std::optional<Loopback> loopback_;
  int port_ = 0;
  std::atomic<bool> cancel_{false};
};

TEST_F(LoopbackTest, NamesItsRedirectAndPages) {
  EXPECT_EQ(loopback_->redirect_uri(), "http://127.0.0.1:" + std::to_string(port_));
  EXPECT_EQ(page("Hi."),
            "<!doctype html><meta charset=utf-8><title>Zemly</title><body style=\"font:15px -apple-system,"
            "sans-serif;padding:40px\">Hi.</body>");
}

TEST_F(LoopbackTest, AnswersStrayRequestsWith404AndWaitsForTheRedirect) {
  auto outcome = wait();
  // These requests have a foreign or missing state, no code, the wrong method or, for a bare GET,
  // no target; each leaves the wait running.
  EXPECT_EQ(get(port_, "/favicon.ico"), kNotFound);
  EXPECT_EQ(get(port_, "/?code=c1&state=other"), kNotFound);
  EXPECT_EQ(get(port_, "/?error=access_denied"), kNotFound);
  EXPECT_EQ(get(port_, "/?state=st"), kNotFound);
  EXPECT_EQ(request(port_, "POST /?code=c1&state=st HTTP/1.1\r\n\r\n"), kNotFound);
  EXPECT_EQ(request(port_, "get /?code=c1&state=st HTTP/1.1\r\n\r\n"), kNotFound);
  EXPECT_EQ(request(port_, "GET\r\n\r\n"), kNotFound);
  // With the right state the code wins over the error beside it; %2B decodes to a plus sign and
  // the bare plus to a space.
  EXPECT_EQ(get(port_, "/?code=a%2Bb+c&error=x&state=st"), answer_with(page("yes")));
  EXPECT_EQ(outcome.get().value(), "a+b c");
}

TEST_F(LoopbackTest, TakesABareQueryTarget) {
  auto outcome = wait();
  EXPECT_EQ(get(port_, "?state=st&code="), answer_with(page("yes")));
  EXPECT_EQ(outcome.get().value(), "");
}

TEST_F(LoopbackTest, ReportsTheProvidersRefusalWithTheFailurePage) {
  auto outcome = wait();
  EXPECT_EQ(get(port_, "/?error=access_denied&state=st"), answer_with(page("no")));
  EXPECT_EQ(outcome.get().error().text, "the provider refused: access_denied");
}

TEST_F(LoopbackTest, DropsIdleAndOversizedClientsWithoutAnAnswer) {
  auto outcome = wait();
  const int idle = connect_to(port_);
  const auto started = Clock::now();
  EXPECT_EQ(read_all(idle), "");  // closed by the listener after its 2 s
  EXPECT_GE(Clock::now() - started, 1900ms);
  // These are 9005 bytes without a CRLF: once 8192 are buffered, the listener stops reading and
  // closes.
  EXPECT_EQ(request(port_, "GET /" + std::string(9000, 'a')), "");
  EXPECT_EQ(get(port_, "/?code=c2&state=st"), answer_with(page("yes")));
  EXPECT_EQ(outcome.get().value(), "c2");
}

TEST_F(LoopbackTest, HonoursCancelBeforeAndDuringTheWait) {
  cancel_ = true;
  // The deadline has passed as well, so this also fixes that cancel is tested first.
  EXPECT_EQ(loopback_->wait_for_code("st", cancel_, Clock::now() - 1s).error().text, "cancelled");
  cancel_ = false;
  auto outcome = wait();
  const int idle = connect_to(port_);  // a connection may be being read when the cancel comes
  cancel_ = true;
  EXPECT_EQ(outcome.get().error().text, "cancelled");
  ::close(idle);
}

// A client that sends a byte of its request line now and then, until the listener drops it.
class Trickler {
 public:
  Trickler(int port, Clock::duration every) : fd_(connect_to(port)) {
    sending_ = std::async(std::launch::async, [this, every] {
      std::unique_lock lock(mutex_);
      // wait_for gives false when the interval runs out, which sends a byte, and true once stop_
      // is set, which ends the loop.
      while (!stopped_.wait_for(lock, every, [this] { return stop_; })) {
        if (::send(fd_, "G", 1, MSG_NOSIGNAL) != 1) return;
      }
    });
  }
  ~Trickler() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    stopped_.notify_all();
    // The thread has to end before the close; otherwise it could send on a descriptor number
    // already given to another socket.
    sending_.wait();
    ::close(fd_);
  }
  // Blocks until the listener closes the connection.
  void wait_closed() {
    char byte;
    while (::recv(fd_, &byte, 1, 0) > 0) {
    }
  }

 private:
  int fd_;
  std::mutex mutex_;
  std::condition_variable stopped_;
  bool stop_ = false;
  std::future<void> sending_;
};

TEST_F(LoopbackTest, ATricklingClientGetsTwoSecondsInAll) {
  auto outcome = wait();
  Trickler slow(port_, 1500ms);  // a fresh 2 s for each read would keep it 3 s
  const auto started = Clock::now();
  slow.wait_closed();
  const auto held = Clock::now() - started;
  EXPECT_GE(held, 1900ms);
  // The drop comes 2 s after the accept, and the accept may come up to 200 ms after the connect;
  // 2.6 s leaves room for that and stays below 3 s.
  EXPECT_LT(held, 2600ms);
  EXPECT_EQ(get(port_, "/?code=c3&state=st"), answer_with(page("yes")));
  EXPECT_EQ(outcome.get().value(), "c3");
}

TEST_F(LoopbackTest, ACancelEndsTheWaitWhileAClientIsRead) {
  auto outcome = wait();
  Trickler slow(port_, 300ms);
  std::this_thread::sleep_for(500ms);  // the listener is reading it now
  const auto cancelled = Clock::now();
  cancel_ = true;
  EXPECT_EQ(outcome.get().error().text, "cancelled");
  // The listener looks at the flag at least every 200 ms while it reads, so the wait ends well
  // before the client's 2 s are up.
  EXPECT_LT(Clock::now() - cancelled, 500ms);
}

TEST_F(LoopbackTest, GivesUpAtTheDeadline) {
  // Accept is tried at about 0, 200 and 400 ms, so the wait ends at the first look after its 300
  // ms.
  EXPECT_EQ(wait(300ms).get().error().text, "no answer from the browser");
}

TEST(LoopbackRedirect, DecodesTheFirstPairOfAKey) {
  EXPECT_EQ(parse_redirect("http://127.0.0.1/?a=1&a=2", "a"), "1");
  // The first three bytes form one valid character; the lone FF becomes the replacement character
  // EF BF BD.
  EXPECT_EQ(parse_redirect("http://127.0.0.1/?a=%E2%82%AC%FF", "a"), "\xE2\x82\xAC\xEF\xBF\xBD");
  // A key without '=' is present with an empty value, unlike a missing key, which gives nullopt.
  EXPECT_EQ(parse_redirect("http://127.0.0.1/?a", "a"), "");
  EXPECT_EQ(parse_redirect("http://127.0.0.1/?b=1#a=2", "a"), std::nullopt);
  EXPECT_EQ(parse_redirect("http://127.0.0.1/", "a"), std::nullopt);
}

}  // namespace
}  // namespace oauth::loopback
