#include "capture/ai/live/live_socket.h"

#include "common/test_tls.h"
#include "common/text.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <openssl/ssl.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace ai::live_socket {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// The TLS layer under the WebSocket. It is a type of its own only so that the connection ends our
// way once the closing handshake is over: the WebSocket library ends it through async_teardown,
// found by argument-dependent lookup.
class Tls : public ssl::stream<beast::tcp_stream> {
 public:
  using ssl::stream<beast::tcp_stream>::stream;
  bool ending = false;  // our end has begun: the TLS close counted as received is not the peer's
};
using Stream = websocket::stream<Tls>;

// Sends our TLS close without waiting for the server's, then closes the socket.
struct EndConnection {
  Tls& tls;
  bool sent = false;

  template <class Self>
  void operator()(Self& self, beast::error_code error = {}) {
    if (!sent) {
      sent = true;
      tls.ending = true;
      // Counting the server's TLS close as received makes the shutdown send ours and finish.
      SSL* native = tls.native_handle();
      SSL_set_shutdown(native, SSL_get_shutdown(native) | SSL_RECEIVED_SHUTDOWN);
      tls.async_shutdown(std::move(self));
      return;
    }
    beast::get_lowest_layer(tls).close();
    self.complete(error);
  }
};

// Ends the connection once both close frames have passed (or the library fails the connection).
// The library's own end waits for the server's TLS close and then for the server to end TCP,
// bounded only by the handshake limit; a server or proxy that keeps TCP open would hold the
// session's end, and every write queued behind it, that long. The client may end its side as soon
// as both close frames have passed, so it does.
template <class Handler>
void async_teardown(beast::role_type, Tls& tls, Handler&& handler) {
  asio::async_compose<Handler, void(beast::error_code)>(EndConnection{tls}, handler, tls);
}

struct Url {
  std::string host;
  std::uint16_t port = 443;
  std::string target;  // path and query
};

bool plain_text(std::string_view text) {
  for (unsigned char c : text) {
    if (c <= 0x20 || c == 0x7f) return false;
  }
  return true;
}

// "wss://host[:port][/path][?query]"; anything else (another scheme, user info, a bad port) is no URL.
std::optional<Url> parse_url(std::string_view url) {
  constexpr std::string_view kScheme = "wss://";
  if (!url.starts_with(kScheme) || !plain_text(url)) return std::nullopt;
  url.remove_prefix(kScheme.size());
  std::size_t end = url.find_first_of("/?#");
  std::string_view authority = url.substr(0, end);
  std::string_view rest = end == std::string_view::npos ? std::string_view() : url.substr(end);
  rest = rest.substr(0, rest.find('#'));
  Url parsed;
  std::size_t colon = authority.find(':');
  if (colon != std::string_view::npos) {
    std::string_view port = authority.substr(colon + 1);
    unsigned value = 0;
    auto [at, error] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (error != std::errc() || at != port.data() + port.size() || value == 0 || value > 65535) return std::nullopt;
    parsed.port = static_cast<std::uint16_t>(value);
    authority = authority.substr(0, colon);
  }
  if (authority.empty() || authority.find_first_of("@[]") != std::string_view::npos) return std::nullopt;
  parsed.host = std::string(authority);
  parsed.target = rest.empty() || rest.front() == '?' ? "/" + std::string(rest) : std::string(rest);
  return parsed;
}

std::string repaired_utf8(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  while (!bytes.empty()) {
    common::text::Decoded decoded = common::text::decode(bytes);
    common::text::append_utf8(text, decoded.code_point);
    bytes.remove_prefix(decoded.length);
  }
  return text;
}

// The one TLS client configuration of the process: the system's roots (plus the test CA in test
// builds), TLS 1.2 and 1.3 only, peers verified.
std::shared_ptr<ssl::context> tls_config() {
  auto context = std::make_shared<ssl::context>(ssl::context::tls_client);
  context->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                       ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
  boost::system::error_code ignored;
  context->set_default_verify_paths(ignored);
  if (std::optional<std::string> extra = common::test_tls::extra_ca_file()) {
    boost::system::error_code error;
    context->load_verify_file(*extra, error);
    if (error) std::fprintf(stderr, "live: test CA %s not loaded: %s\n", extra->c_str(), error.message().c_str());
  }
  context->set_verify_mode(ssl::verify_peer);
  return context;
}

std::shared_ptr<ssl::context> shared_tls_config() {
  static const std::shared_ptr<ssl::context> config = tls_config();
  return config;
}

DialError transport() { return DialError{DialError::Kind::Transport, 0, {}}; }

// One WebSocket connection with its own I/O thread: every Beast operation runs on that thread (the
// connection's strand), and the blocking calls below hand work to it and wait for the answer.
// Received items are read ahead into an inbox, so a reader may give up waiting without losing one.
//
// How the connection ended is the read half's to say: a write that fails may be the first to meet
// the end (a peer that closed the socket after its TLS close answers the next write with a reset,
// possibly before the TLS close has been read), so its answer waits for the read's verdict.
class Connection {
 public:
  explicit Connection(std::shared_ptr<ssl::context> tls)
      : tls_(std::move(tls)), ws_(context_, *tls_), resolver_(context_), work_(asio::make_work_guard(context_)),
        thread_([this] {
          pthread_setname_np(pthread_self(), "zemly-live-net");
          context_.run();
        }) {}

  // Stops the thread at once: a caller that wanted a close frame sent it already. Operations still
  // pending are dropped with the I/O context.
  ~Connection() {
    context_.stop();
    thread_.join();
    shut();
  }

  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Connects, runs TLS and the upgrade; nothing (success) or the error. A stop shuts the socket,
  // which ends the step under way, and keeps the upgrade from starting.
  std::optional<DialError> open(const Url& url, const std::string& authorization, std::chrono::milliseconds limit,
                                std::stop_token stop) {
    std::promise<std::optional<DialError>> done;
    auto future = done.get_future();
    std::stop_callback abort(stop, [this] {
      asio::post(context_, [this] {
        aborted_ = true;
        shut();
      });
    });
    asio::co_spawn(context_, handshake(url, authorization),
                   [&done](std::exception_ptr failure, std::optional<DialError> result) {
                     done.set_value(failure ? transport() : std::move(result));
                   });
    if (future.wait_for(limit) == std::future_status::timeout) {
      asio::post(context_, [this] { shut(); });
      future.wait();
      return DialError{DialError::Kind::TimedOut, 0, {}};
    }
    std::optional<DialError> result = future.get();
    if (!result) asio::co_spawn(context_, pump(), asio::detached);
    return result;
  }

  SendResult send(const std::string& text, std::chrono::milliseconds limit) {
    return wait([this, &text](auto finish) { ws_.async_write(asio::buffer(text), finish); }, limit);
  }

  void close(std::chrono::milliseconds limit) {
    wait([this](auto finish) { ws_.async_close(websocket::close_code::none, finish); }, limit);
  }

  std::optional<Inbound> next(Clock::time_point deadline, std::stop_token stop) {
    std::unique_lock lock(mutex_);
    auto ready = [this] { return !inbox_.empty() || ended_; };
    bool got = deadline == Clock::time_point::max() ? arrived_.wait(lock, stop, ready)
                                                    : arrived_.wait_until(lock, stop, deadline, ready);
    if (!got) return std::nullopt;
    if (inbox_.empty()) return Gone{};  // the stream's end was taken already
    Inbound item = std::move(inbox_.front());
    inbox_.pop_front();
    return item;
  }

 private:
  // A failed write's wait for the read half: what is already in the socket is read at once, so past
  // this the connection is taken as broken and shut, which ends the read.
  static constexpr std::chrono::seconds kVerdictWait{1};

  // Whether the peer ended TLS properly: its TLS close has been read (not counted so by our own end).
  bool peer_ended_tls() {
    Tls& tls = ws_.next_layer();
    return !tls.ending && (SSL_get_shutdown(tls.native_handle()) & SSL_RECEIVED_SHUTDOWN) != 0;
  }

  // Runs `then` on the I/O thread once the read half has ended.
  void after_end(std::function<void()> then) {
    if (verdict_) return then();
    after_end_.push_back(std::move(then));
    verdict_wait_.expires_after(kVerdictWait);
    verdict_wait_.async_wait([this](beast::error_code error) {
      if (!error) shut();
    });
  }

  // Closes the socket: every pending operation ends with an error.
  void shut() {
    resolver_.cancel();
    beast::get_lowest_layer(ws_).close();
  }

  // Connects to the first endpoint that answers, on a socket that is close-on-exec from its start: a
  // program the process starts while the session runs (a web process loaded again, a helper) would
  // otherwise hold a copy of it, and the connection would stay open at the server after its end here.
  asio::awaitable<bool> connect(beast::tcp_stream& tcp, const tcp::resolver::results_type& endpoints) {
    for (const auto& entry : endpoints) {
      if (aborted_) break;
      const tcp::endpoint endpoint = entry.endpoint();
      boost::system::error_code error;
      int fd = ::socket(endpoint.protocol().family(), SOCK_STREAM | SOCK_CLOEXEC, endpoint.protocol().protocol());
      if (fd < 0) continue;
      tcp.socket().assign(endpoint.protocol(), fd, error);
      if (error) {
        ::close(fd);
        continue;
      }
      auto [connect_error] = co_await tcp.async_connect(endpoint, kTuple);
      if (!connect_error) co_return true;
      tcp.socket().close(error);
    }
    co_return false;
  }

  asio::awaitable<std::optional<DialError>> handshake(Url url, std::string authorization) {
    std::string host = url.host;
    std::uint16_t port = url.port;
    if (std::optional<std::uint16_t> loopback = common::test_tls::loopback_port(url.host, url.port)) {
      host = "127.0.0.1";
      port = *loopback;
    }
    auto [resolve_error, endpoints] = co_await resolver_.async_resolve(host, std::to_string(port), kTuple);
    if (resolve_error) co_return transport();
    beast::tcp_stream& tcp = beast::get_lowest_layer(ws_);
    if (!co_await connect(tcp, endpoints)) co_return transport();
    boost::system::error_code ignored;
    tcp.socket().set_option(tcp::no_delay(true), ignored);

    ssl::stream<beast::tcp_stream>& tls = ws_.next_layer();
    if (SSL_set_tlsext_host_name(tls.native_handle(), url.host.c_str()) != 1) co_return transport();
    tls.set_verify_callback(ssl::host_name_verification(url.host));
    auto [tls_error] = co_await tls.async_handshake(ssl::stream_base::client, kTuple);
    if (tls_error) co_return transport();

    ws_.set_option(websocket::stream_base::decorator(
        [authorization](websocket::request_type& request) { request.set(http::field::authorization, authorization); }));
    websocket::stream_base::timeout timeouts = websocket::stream_base::timeout::suggested(beast::role_type::client);
    timeouts.handshake_timeout = std::chrono::seconds(10);  // also bounds the closing handshake
    ws_.set_option(timeouts);
    if (aborted_) co_return transport();  // the bearer token goes out only for a dial still wanted
    websocket::response_type response;
    std::string host_header = url.port == 443 ? url.host : url.host + ":" + std::to_string(url.port);
    auto [upgrade_error] = co_await ws_.async_handshake(response, host_header, url.target, kTuple);
    if (upgrade_error) {
      unsigned status = response.result_int();
      if (aborted_ || status == 0 || status == 101) co_return transport();  // a stopped dial read no answer
      co_return DialError{DialError::Kind::Http, static_cast<std::uint16_t>(status), repaired_utf8(response.body())};
    }
    ws_.text(true);
    // One frame per message: some services refuse fragmented ones.
    ws_.auto_fragment(false);
    // The peer's close frame is noted as soon as it is read, before Beast answers it: from then on a
    // write fails because of it, and the end is the close frame's.
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view) {
      if (kind != websocket::frame_type::close) return;
      const websocket::close_reason& reason = ws_.reason();
      std::optional<std::uint16_t> code;
      if (reason.code != websocket::close_code::none) code = reason.code;
      peer_close_ = Close{code, std::string(reason.reason.data(), reason.reason.size())};
    });
    co_return std::nullopt;
  }

  // Reads every frame into the inbox until the connection ends. Once the peer's close frame has
  // arrived, that is the end, however the closing handshake then goes; after it, the peer's TLS
  // close, whichever operation met the end first. A TLS stream that ends without its close
  // (truncated) is a broken connection, not an end.
  asio::awaitable<void> pump() {
    for (;;) {
      beast::flat_buffer buffer;
      auto [error, size] = co_await ws_.async_read(buffer, kTuple);
      if (error && peer_close_) co_return finish(*peer_close_);
      if (error && peer_ended_tls()) co_return finish(Gone{});
      if (error) co_return finish(Broken{});
      std::string bytes = beast::buffers_to_string(buffer.data());
      push(Text{ws_.got_text() ? std::move(bytes) : repaired_utf8(bytes)});
    }
  }

  void push(Inbound item) {
    std::lock_guard lock(mutex_);
    inbox_.push_back(std::move(item));
    arrived_.notify_all();
  }

  // The last item: later reads find the stream's end, and failed writes learn how it ended.
  void finish(Inbound item) {
    verdict_ = std::holds_alternative<Broken>(item) ? SendResult::Failed : SendResult::PeerClosed;
    verdict_wait_.cancel();
    {
      std::lock_guard lock(mutex_);
      inbox_.push_back(std::move(item));
      ended_ = true;
      arrived_.notify_all();
    }
    for (auto& then : std::exchange(after_end_, {})) then();
  }

  // Starts an operation on the I/O thread and waits for it at most `limit`; past that the
  // connection is shut, which ends the operation, and the call counts as timed out. An operation that
  // fails before the peer's close frame answers the read half's verdict.
  template <class Start>
  SendResult wait(Start start, std::chrono::milliseconds limit) {
    std::promise<SendResult> done;
    auto future = done.get_future();
    asio::post(context_, [this, &start, &done] {
      start([this, &done](beast::error_code error, auto&&...) {
        if (!error) return done.set_value(SendResult::Sent);
        if (peer_close_) return done.set_value(SendResult::PeerClosed);
        after_end([this, &done] { done.set_value(*verdict_); });
      });
    });
    if (future.wait_for(limit) == std::future_status::timeout) {
      asio::post(context_, [this] { shut(); });
      future.wait();
      return SendResult::TimedOut;
    }
    return future.get();
  }

  std::shared_ptr<ssl::context> tls_;
  asio::io_context context_;
  Stream ws_;
  tcp::resolver resolver_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::mutex mutex_;
  std::condition_variable_any arrived_;
  std::deque<Inbound> inbox_;
  bool ended_ = false;
  std::optional<Close> peer_close_;  // the I/O thread's
  bool aborted_ = false;             // the I/O thread's: the dial was stopped
  // The I/O thread's: once the read half has ended, what a failed write answers; the writes waiting
  // for it, and the limit of their wait.
  std::optional<SendResult> verdict_;
  std::vector<std::function<void()>> after_end_;
  asio::steady_timer verdict_wait_{context_};
  std::thread thread_;
};

class RealSink : public WsSink {
 public:
  explicit RealSink(std::shared_ptr<Connection> connection) : connection_(std::move(connection)) {}
  SendResult send(const std::string& text, std::chrono::milliseconds limit) override {
    return connection_->send(text, limit);
  }
  void close(std::chrono::milliseconds limit) override { connection_->close(limit); }

 private:
  std::shared_ptr<Connection> connection_;
};

class RealStream : public WsStream {
 public:
  explicit RealStream(std::shared_ptr<Connection> connection) : connection_(std::move(connection)) {}
  std::optional<Inbound> next(Clock::time_point deadline, std::stop_token stop) override {
    return connection_->next(deadline, std::move(stop));
  }

 private:
  std::shared_ptr<Connection> connection_;
};

}  // namespace

bool valid_header_value(const std::string& value) {
  for (unsigned char c : value) {
    if ((c < 32 && c != 9) || c == 127) return false;
  }
  return true;
}

DialResult SocketDial::dial(const std::string& url, const std::string& bearer, std::chrono::milliseconds limit,
                            std::stop_token stop) {
  std::optional<Url> parsed = parse_url(url);
  std::string authorization = "Bearer " + bearer;
  if (!parsed || !valid_header_value(authorization) || stop.stop_requested()) return transport();
  auto connection = std::make_shared<Connection>(shared_tls_config());
  if (std::optional<DialError> error = connection->open(*parsed, authorization, limit, std::move(stop))) {
    return std::move(*error);
  }
  return Opened{std::make_unique<RealSink>(connection), std::make_unique<RealStream>(connection)};
}

}  // namespace ai::live_socket
