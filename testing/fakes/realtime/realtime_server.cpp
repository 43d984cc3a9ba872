/*
 * Runs a TLS WebSocket server on one I/O thread and lets a test on another thread steer and
 * observe it. A connection passes through accept_loop and serve, which records the upgrade,
 * applies a scripted refusal or hold, and then hands the session to read_loop or raw_loop.
 * read_loop turns frames into audio, commits and clears, and puts its replies in the session's
 * outbox, which write_loop drains. Settings and records sit under one mutex and are reached
 * through change and read, while socket work the test asks for is posted to the I/O thread through
 * on_session.
 */
#include "testing/fakes/realtime/realtime_server.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <array>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <tuple>
#include <future>
#include <variant>

namespace fakes::realtime {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Json = nlohmann::json;
// Makes each awaited operation return its error as the first tuple element instead of throwing, so
// a lost connection is an ordinary branch in the coroutines below.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// A session's TLS layer. It is a type of its own so that the end of the connection after the closing
// handshake, which the WebSocket library leaves to async_teardown found by argument-dependent lookup,
// can be noted and held.
class Tls : public ssl::stream<beast::tcp_stream> {
 public:
  using ssl::stream<beast::tcp_stream>::stream;
  std::function<void()> on_handshake_done;  // called once both close frames have passed
  bool hold = false;                         // then wait for the client to end TCP
  // It belongs to the stream, not to the operation, so it stays in place while AwaitClientEnd is
  // moved from one read to the next.
  std::array<char, 512> discarded{};         // what the client sends while it is held
};
using Stream = websocket::stream<Tls>;

// Reads and discards until the client ends TCP, then closes the socket.
struct AwaitClientEnd {
  Tls& tls;

  // async_compose makes the first call with no error, which starts the reading; each later call is
  // the end of a read. It reads TCP beneath TLS, so a TLS close from the client is discarded like
  // other bytes and only the end of TCP, or a failure, gets out of the loop.
  template <class Self>
  void operator()(Self& self, beast::error_code error = {}, std::size_t = 0) {
    beast::tcp_stream& tcp = beast::get_lowest_layer(tls);
    if (error) {
      tcp.close();
      // Completes without an error, since the client ending TCP is the expected outcome here.
      self.complete({});
      return;
    }
    tcp.async_read_some(asio::buffer(tls.discarded), std::move(self));
  }
};

// A held connection sends neither its TLS close nor its end of TCP: the client has to end it.
// Otherwise the library's own end.
template <class Handler>
void async_teardown(beast::role_type role, Tls& tls, Handler&& handler) {
  // Runs before either way of ending, so a test can see the handshake as done while the connection
  // is still held open.
  if (tls.on_handshake_done) tls.on_handshake_done();
  if (!tls.hold) {
    // The cast to the base class picks the library's overload; passing `tls` itself would select
    // this function again and recurse.
    beast::async_teardown(role, static_cast<ssl::stream<beast::tcp_stream>&>(tls), std::forward<Handler>(handler));
    return;
  }
  asio::async_compose<Handler, void(beast::error_code)>(AwaitClientEnd{tls}, handler, tls);
}

std::string setup_confirmation(Vendor vendor) {
  if (vendor == Vendor::Google) return R"({"setupComplete":{}})";
  return R"({"type":"session.updated","session":{"input_audio_sampling_rate":16000,)"
         R"("input_audio_transcription":{"model":"mai-transcribe-2"},"turn_detection":null}})";
}

std::string final_frame(Vendor vendor, const std::string& text) {
  if (vendor == Vendor::Google) return Json{{"serverContent", {{"inputTranscription", {{"text", text}}}}}}.dump();
  return Json{{"type", "conversation.item.input_audio_transcription.completed"}, {"transcript", text}}.dump();
}

// EVP_DecodeBlock counts padding as zero bytes, so these are cut off afterwards. "AQACAA==" has 8
// characters, giving 6 bytes, less 2 for padding: 01 00 02 00, which are the samples 1 and 2.
// Malformed base64 gives no samples, and an odd last byte is dropped.
std::vector<std::int16_t> decode_samples(const std::string& base64) {
  std::string bytes(base64.size() / 4 * 3, '\0');
  int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                               reinterpret_cast<const unsigned char*>(base64.data()), static_cast<int>(base64.size()));
  if (length < 0) return {};
  std::size_t padding = base64.ends_with("==") ? 2 : base64.ends_with("=") ? 1 : 0;
  bytes.resize(static_cast<std::size_t>(length) - padding);
  std::vector<std::int16_t> samples(bytes.size() / 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    auto low = static_cast<unsigned char>(bytes[2 * i]);
    auto high = static_cast<unsigned char>(bytes[2 * i + 1]);
    // Puts the low byte first whatever the host's byte order; the cast restores the sign, so FE FF
    // becomes 0xFFFE and then -2.
    samples[i] = static_cast<std::int16_t>(low | (high << 8));
  }
  return samples;
}

// What a received frame means to the fake's transcriber.
struct Audio {
  std::vector<std::int16_t> samples;
};
struct Commit {};
struct Clear {};
struct Unknown {};
using Meaning = std::variant<Audio, Commit, Clear, Unknown>;

// Sorts a frame by the vendor's wire format without touching session state; read_loop acts on the
// result. Text that is not a JSON object becomes Unknown, which read_loop records but does not
// answer.
Meaning meaning(Vendor vendor, const std::string& frame) {
  // With exceptions off, a parse failure yields a discarded value, which the is_object test then
  // rejects.
  Json json = Json::parse(frame, nullptr, false);
  if (!json.is_object()) return Unknown{};
  if (vendor == Vendor::Google) {
    const Json* input = json.contains("realtimeInput") ? &json["realtimeInput"] : nullptr;
    if (input == nullptr || !input->is_object()) return Unknown{};
    // Tested before the audio, so a frame holding both counts as a commit and its audio is not
    // added.
    if (input->contains("audioStreamEnd")) return Commit{};
    if (input->contains("audio") && (*input)["audio"].value("data", Json()).is_string()) {
      return Audio{decode_samples((*input)["audio"]["data"].get<std::string>())};
    }
    return Unknown{};
  }
  std::string type = json.value("type", Json()).is_string() ? json["type"].get<std::string>() : "";
  if (type == "input_audio_buffer.append" && json.value("audio", Json()).is_string()) {
    return Audio{decode_samples(json["audio"].get<std::string>())};
  }
  if (type == "input_audio_buffer.commit") return Commit{};
  if (type == "input_audio_buffer.clear") return Clear{};
  return Unknown{};
}

// The first frame at the start of `bytes` (a client's frames are masked) and its size on the wire;
// nothing while the frame is not complete.
std::optional<std::pair<FrameHeader, std::size_t>> first_frame(std::string_view bytes) {
  auto byte = [&](std::size_t at) { return static_cast<unsigned char>(bytes[at]); };
  if (bytes.size() < 2) return std::nullopt;
  // The low seven bits of the second byte are the length itself up to 125; 126 and 127 announce a
  // 2-byte or 8-byte length that follows.
  FrameHeader header{(byte(0) & 0x80) != 0, byte(0) & 0x0fu, byte(1) & 0x7fu};
  std::size_t at = 2;
  std::size_t extended = header.length == 126 ? 2 : header.length == 127 ? 8 : 0;
  if (bytes.size() < at + extended) return std::nullopt;
  // Clears the 126 or 127 marker before the real length is shifted in, most significant byte
  // first. The bytes 81 FE 00 C8 give length 200; with the 4-byte header and the 4-byte mask key
  // the frame takes 208 bytes.
  if (extended != 0) header.length = 0;
  for (std::size_t i = 0; i < extended; ++i) header.length = (header.length << 8) | byte(at++);
  if ((byte(1) & 0x80) != 0) at += 4;  // the mask key
  // The first test keeps the subtraction from wrapping below zero, and comparing against what
  // remains avoids adding a 64-bit length that could overflow.
  if (bytes.size() < at || bytes.size() - at < header.length) return std::nullopt;
  return std::make_pair(header, at + static_cast<std::size_t>(header.length));
}

}  // namespace

// Hashes each sample low byte first, so a test gets the same text on any host. No samples leave
// the hash at its starting value: "samples=0 fnv=811c9dc5".
std::string caption(std::span<const std::int16_t> samples) {
  std::uint32_t hash = 2166136261u;
  for (std::int16_t sample : samples) {
    auto value = static_cast<std::uint16_t>(sample);
    for (unsigned char byte : {static_cast<unsigned char>(value & 0xff), static_cast<unsigned char>(value >> 8)}) {
      // The multiplication is meant to wrap at 32 bits, which unsigned arithmetic guarantees.
      hash = (hash ^ byte) * 16777619u;
    }
  }
  // Large enough for the longest result: 8 characters, up to 20 digits, 5 more characters, 8 hex
  // digits and the terminator make 42.
  char text[64];
  std::snprintf(text, sizeof text, "samples=%zu fnv=%08x", samples.size(), hash);
  return text;
}

class RealtimeServer::Impl {
 public:
  // One accepted WebSocket session. Everything on it runs on the server's one I/O thread.
  struct Session {
    explicit Session(Stream stream) : ws(std::move(stream)) {}
    Stream ws;
    struct Outgoing {
      std::string frame;
      bool binary = false;
      std::optional<websocket::close_reason> close;  // a close frame instead of a text frame
    };
    // Waiting frames and closes in the order they go out; queue adds at the back and write_loop
    // takes from the front.
    std::deque<Outgoing> outbox;
    // True while a write_loop runs for this session. The stream allows one write at a time, so
    // queue starts no second loop while it is set.
    bool writing = false;
    // Cleared by stop_reading. read_loop looks at it between reads, so a read already waiting
    // still completes.
    bool reading = true;
    std::vector<std::int16_t> pending;  // audio since the last commit
    // Shared with the test thread, under the server's mutex:
    std::vector<std::string> frames;
    // Filled by raw_loop only, just as `frames` is filled by read_loop only; a session uses one of
    // the two.
    std::vector<FrameHeader> headers;
    // Counts all audio of the session and, unlike `pending`, is not reset by a commit or a clear.
    std::uint64_t samples = 0;
    bool ended = false;
    bool handshake_done = false;  // both close frames have passed
  };

  // Port 0 lets the system choose a free port, which port() then reports.
  Impl(Vendor vendor, const tls::Issued& certificate)
      : vendor_(vendor), tls_(ssl::context::tls_server), acceptor_(context_, {asio::ip::make_address("127.0.0.1"), 0}) {
    tls_.use_certificate_chain(asio::buffer(certificate.cert_pem));
    tls_.use_private_key(asio::buffer(certificate.key_pem), ssl::context::pem);
    setup_replies_ = {setup_confirmation(vendor)};
    // Queued before the thread starts, because run() returns at once when the context has no work.
    asio::co_spawn(context_, accept_loop(), asio::detached);
    finished_ = std::async(std::launch::async, [this] { context_.run(); });
  }

  // Closes every socket and lets the coroutines run out, so that nothing is left half-made; a
  // client that never finishes its handshake is cut off after two seconds.
  ~Impl() {
    // Posted because the sockets and the timer belong to the I/O thread. Closing makes pending
    // reads and accepts fail, their coroutines return, and run() ends when no work is left. A
    // connection still in its TLS handshake is not in sessions_ and so is not closed here, which
    // is what the time limit below is for.
    asio::post(context_, [this] {
      acceptor_.close();
      for (auto& session : sessions_) beast::get_lowest_layer(session->ws).close();
      release_.cancel();
    });
    if (finished_.wait_for(std::chrono::seconds(2)) == std::future_status::timeout) context_.stop();
    finished_.wait();
  }

  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

  // Runs `work` on the I/O thread on session `index`, once the session is there (a client may
  // see its upgrade answered before the server has recorded the session).
  template <class Work>
  void on_session(std::size_t index, Work work) {
    // Call this from a test thread: blocking the I/O thread here would keep the awaited session
    // from ever being recorded.
    if (!wait_until([&] { return read([&] { return sessions_.size() > index; }); }, std::chrono::seconds(10))) {
      throw std::out_of_range("realtime fake: no connection " + std::to_string(index));
    }
    // Reads sessions_ without the mutex, which holds because only the I/O thread adds to it and
    // nothing is removed while the server runs.
    asio::post(context_, [this, index, work = std::move(work)]() mutable { work(*sessions_.at(index)); });
  }

  void queue(Session& session, Session::Outgoing outgoing) {
    session.outbox.push_back(std::move(outgoing));
    if (session.writing) return;
    // Set before the coroutine is started, so a second call in the meantime only adds to the
    // outbox.
    session.writing = true;
    asio::co_spawn(context_, write_loop(session), asio::detached);
  }

  // Applies a change under the mutex and wakes the waiters. Notifying first is fine, as a waiter
  // cannot go on until the lock is released, after the change. The mutex is not recursive, so
  // `change` must not call change() or read() itself.
  template <class Change>
  auto change(Change change) {
    std::lock_guard lock(mutex_);
    ++version_;
    changed_.notify_all();
    return change();
  }

  template <class Read>
  auto read(Read read) const {
    std::lock_guard lock(mutex_);
    return read();
  }

  // Runs `done` without the lock, so that it may call the accessors, which take it. The version is
  // noted before `done` runs: a change made during the check leaves version_ different from
  // `seen`, and the wait returns at once instead of missing it.
  bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) const {
    auto deadline = std::chrono::steady_clock::now() + limit;
    std::unique_lock lock(mutex_);
    for (;;) {
      std::uint64_t seen = version_;
      lock.unlock();
      if (done()) return true;
      lock.lock();
      if (!changed_.wait_until(lock, deadline, [&] { return version_ != seen; })) {
        lock.unlock();
        // One last check at the deadline, for a condition that depends on more than the server's
        // state.
        return done();
      }
    }
  }

  Vendor vendor_;
  asio::io_context context_;
  ssl::context tls_;
  tcp::acceptor acceptor_;
  std::future<void> finished_;  // the I/O thread
  // Under mutex_ (a session's own fields other than `frames` and `ended` are the I/O thread's):
  std::vector<std::unique_ptr<Session>> sessions_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  // Goes up with every change(), which lets wait_until tell a real change from a spurious wake-up.
  std::uint64_t version_ = 0;
  std::deque<std::pair<std::uint16_t, std::string>> refusals_;
  std::vector<std::string> setup_replies_;
  bool captions_ = true;
  bool blank_finals_ = false;
  bool raw_frames_ = false;
  bool holding_ = false;
  bool hold_after_close_ = false;
  bool outage_ = false;
  // Held upgrades wait on it; only the I/O thread touches it. It never expires: a release cancels it.
  asio::steady_timer release_{context_, asio::steady_timer::time_point::max()};
  // Entries are in the order requests arrived and include refused ones, so an index here is not a
  // connection number: after one refusal, upgrades_[1] may be connection 0.
  std::vector<Upgrade> upgrades_;

 private:
  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [error, socket] = co_await acceptor_.async_accept(kTuple);
      // Closing the acceptor in the destructor ends the loop here.
      if (error) co_return;
      if (read([this] { return outage_; })) {
        socket.close();
        continue;
      }
      socket.set_option(tcp::no_delay(true));
      asio::co_spawn(context_, serve(std::move(socket)), asio::detached);
    }
  }

  asio::awaitable<void> serve(tcp::socket socket) {
    Stream ws(beast::tcp_stream(std::move(socket)), tls_);
    auto [tls_error] = co_await ws.next_layer().async_handshake(ssl::stream_base::server, kTuple);
    if (tls_error) co_return;  // an untrusted or wrong-name client ends here
    beast::flat_buffer buffer;
    http::request<http::string_body> request;
    // Reads the request as plain HTTP before any WebSocket step, so that it can be recorded, held
    // or refused with an ordinary response.
    auto [read_error, ignored] = co_await http::async_read(ws.next_layer(), buffer, request, kTuple);
    if (read_error) co_return;
    // Takes the refusal and the hold flag in the same step that records the request. Refusals
    // therefore go to requests in arrival order, even when held, and one scripted during a hold
    // does not reach an upgrade already waiting.
    auto [refusal, held, number] = change([&] {
      upgrades_.push_back({std::string(request.target()), std::string(request[http::field::authorization])});
      std::optional<std::pair<std::uint16_t, std::string>> next;
      if (!refusals_.empty()) {
        next = std::move(refusals_.front());
        refusals_.pop_front();
      }
      return std::make_tuple(std::move(next), holding_, upgrades_.size() - 1);
    });
    if (held) {
      co_await release_.async_wait(kTuple);
      // The destructor cancels the timer too, so waking up does not by itself mean the upgrade was
      // released.
      if (!acceptor_.is_open()) co_return;  // the server is going away
    }
    const std::size_t upgrade = number;  // a lambda may not capture a structured binding in every compiler
    auto answered = [&] { change([&] { upgrades_[upgrade].answered = true; }); };
    if (refusal) {
      http::response<http::string_body> response(static_cast<http::status>(refusal->first), request.version());
      response.body() = refusal->second;
      if (!refusal->second.empty()) response.set(http::field::content_type, "application/json");
      response.prepare_payload();
      co_await http::async_write(ws.next_layer(), response, kTuple);
      // Noted before the TLS shutdown, which waits for the client and could delay it.
      answered();
      co_await ws.next_layer().async_shutdown(kTuple);
      co_return;
    }
    auto [accept_error] = co_await ws.async_accept(request, kTuple);
    if (accept_error) {
      answered();
      co_return;
    }
    auto session = std::make_unique<Session>(std::move(ws));
    Session& current = *session;
    // Copies the settings in the step that records the session, so later setter calls affect only
    // later sessions. From here sessions_ owns the session; `current` stays valid as the vector
    // grows, because the vector holds pointers.
    auto [replies, captions, blank, raw, hold] = change([&] {
      sessions_.push_back(std::move(session));
      upgrades_[upgrade].answered = true;
      return std::make_tuple(setup_replies_, captions_, blank_finals_, raw_frames_, hold_after_close_);
    });
    current.ws.next_layer().hold = hold;
    current.ws.next_layer().on_handshake_done = [this, &current] { change([&] { current.handshake_done = true; }); };
    if (raw) {
      co_await raw_loop(current);
    } else {
      co_await read_loop(current, std::move(replies), captions, blank);
    }
  }

  // Reads the session's frames off the TLS stream and records their headers.
  asio::awaitable<void> raw_loop(Session& session) {
    std::string bytes;
    for (;;) {
      char chunk[4096];
      auto [error, size] = co_await session.ws.next_layer().async_read_some(asio::buffer(chunk), kTuple);
      if (error) break;
      bytes.append(chunk, size);
      // One read may bring several frames or only part of one; complete frames are taken off the
      // front and the rest waits for more bytes.
      while (auto frame = first_frame(bytes)) {
        change([&] { session.headers.push_back(frame->first); });
        bytes.erase(0, frame->second);
      }
    }
    change([&] { session.ended = true; });
  }

  asio::awaitable<void> read_loop(Session& session, std::vector<std::string> setup_replies, bool captions, bool blank) {
    bool first = true;
    while (session.reading) {
      beast::flat_buffer buffer;
      auto [error, size] = co_await session.ws.async_read(buffer, kTuple);
      if (error) break;
      std::string frame = beast::buffers_to_string(buffer.data());
      change([&] { session.frames.push_back(frame); });
      // The first frame is taken as the client's set-up whatever it holds: it is recorded and
      // answered but not passed to meaning().
      if (first) {
        first = false;
        for (std::string& reply : setup_replies) queue(session, {std::move(reply), false, std::nullopt});
        continue;
      }
      Meaning what = meaning(vendor_, frame);
      if (auto* audio = std::get_if<Audio>(&what)) {
        session.pending.insert(session.pending.end(), audio->samples.begin(), audio->samples.end());
        change([&] { session.samples += audio->samples.size(); });
      } else if (std::holds_alternative<Commit>(what)) {
        // A commit with no audio before it is answered too, with the caption of zero samples.
        const std::string text = blank ? "" : caption(session.pending);
        if (captions) queue(session, {final_frame(vendor_, text), false, std::nullopt});
        session.pending.clear();
      } else if (std::holds_alternative<Clear>(what)) {
        session.pending.clear();
      }
    }
    // A session stopped by stop_reading is not marked as ended, since its connection is still
    // open.
    if (session.reading) change([&] { session.ended = true; });
  }

  asio::awaitable<void> write_loop(Session& session) {
    while (!session.outbox.empty()) {
      Session::Outgoing outgoing = std::move(session.outbox.front());
      session.outbox.pop_front();
      if (outgoing.close) {
        // Goes through the outbox like a frame, so frames queued earlier are sent before the
        // close.
        co_await session.ws.async_close(*outgoing.close, kTuple);
        continue;
      }
      session.ws.binary(outgoing.binary);
      auto [error, size] = co_await session.ws.async_write(asio::buffer(outgoing.frame), kTuple);
      if (error) break;
    }
    session.writing = false;
  }
};

RealtimeServer::RealtimeServer(Vendor vendor, const tls::Issued& certificate)
    : impl_(std::make_unique<Impl>(vendor, certificate)) {}

RealtimeServer::~RealtimeServer() = default;

std::uint16_t RealtimeServer::port() const { return impl_->port(); }

void RealtimeServer::refuse_next(std::uint16_t status, std::string body) {
  impl_->change([&] { impl_->refusals_.emplace_back(status, std::move(body)); });
}

void RealtimeServer::set_setup_replies(std::vector<std::string> frames) {
  impl_->change([&] { impl_->setup_replies_ = std::move(frames); });
}

void RealtimeServer::set_captions(bool on) {
  impl_->change([&] { impl_->captions_ = on; });
}

void RealtimeServer::set_blank_finals(bool on) {
  impl_->change([&] { impl_->blank_finals_ = on; });
}

void RealtimeServer::set_raw_frames(bool on) {
  impl_->change([&] { impl_->raw_frames_ = on; });
}

void RealtimeServer::hold_upgrades(bool on) {
  impl_->change([&] { impl_->holding_ = on; });
  // Posted after the flag is cleared. An upgrade that saw the hold is already waiting on the timer
  // when this runs, and a later one sees no hold; cancelling first could leave an upgrade waiting
  // with nothing to wake it.
  if (!on) asio::post(impl_->context_, [this] { impl_->release_.cancel(); });
}

void RealtimeServer::set_outage(bool on) {
  impl_->change([&] { impl_->outage_ = on; });
}

void RealtimeServer::hold_tcp_after_close(bool on) {
  impl_->change([&] { impl_->hold_after_close_ = on; });
}

std::vector<Upgrade> RealtimeServer::upgrades() const {
  return impl_->read([&] { return impl_->upgrades_; });
}

std::size_t RealtimeServer::connections() const {
  return impl_->read([&] { return impl_->sessions_.size(); });
}

// Returns a copy made under the lock, so the test can look through it while the session goes on
// receiving. An unknown index gives an empty list.
std::vector<std::string> RealtimeServer::frames(std::size_t index) const {
  return impl_->read([&] { return index < impl_->sessions_.size() ? impl_->sessions_[index]->frames : std::vector<std::string>(); });
}

std::uint64_t RealtimeServer::samples_received() const {
  return impl_->read([&] {
    std::uint64_t all = 0;
    for (const auto& session : impl_->sessions_) all += session->samples;
    return all;
  });
}

std::uint64_t RealtimeServer::samples_received(std::size_t index) const {
  return impl_->read([&] { return index < impl_->sessions_.size() ? impl_->sessions_[index]->samples : 0; });
}

std::vector<FrameHeader> RealtimeServer::frame_headers(std::size_t index) const {
  return impl_->read([&] { return index < impl_->sessions_.size() ? impl_->sessions_[index]->headers : std::vector<FrameHeader>(); });
}

bool RealtimeServer::has_frames(std::size_t index, std::size_t count) const {
  return frames(index).size() >= count;
}

bool RealtimeServer::ended(std::size_t index) const {
  return impl_->read([&] { return index < impl_->sessions_.size() && impl_->sessions_[index]->ended; });
}

bool RealtimeServer::close_handshake_done(std::size_t index) const {
  return impl_->read([&] { return index < impl_->sessions_.size() && impl_->sessions_[index]->handshake_done; });
}

void RealtimeServer::send(std::size_t index, std::string frame, bool binary) {
  impl_->on_session(index, [this, frame = std::move(frame), binary](Impl::Session& session) mutable {
    impl_->queue(session, {std::move(frame), binary, std::nullopt});
  });
}

void RealtimeServer::close(std::size_t index, std::optional<std::uint16_t> code, std::string reason) {
  // Without a code the reason stays in its default state, which sends a close frame with an empty
  // payload; `reason` is then not used.
  websocket::close_reason why;
  if (code) why = websocket::close_reason(static_cast<websocket::close_code>(*code), reason);
  impl_->on_session(index, [this, why](Impl::Session& session) { impl_->queue(session, {{}, false, why}); });
}

// Does not go through the outbox, so frames still queued there may not be sent. The pending read
// fails, which marks the session as ended.
void RealtimeServer::drop(std::size_t index) {
  impl_->on_session(index, [](Impl::Session& session) { beast::get_lowest_layer(session.ws).close(); });
}

void RealtimeServer::end_tls(std::size_t index) {
  impl_->on_session(index, [](Impl::Session& session) {
    // Counting the client's TLS close as received makes the shutdown send ours and finish at once.
    SSL* native = session.ws.next_layer().native_handle();
    // Combined with the current flags because SSL_set_shutdown replaces the whole state.
    SSL_set_shutdown(native, SSL_get_shutdown(native) | SSL_RECEIVED_SHUTDOWN);
    // Then TCP's end, and the socket closed: what the client still sends is answered with a reset,
    // which may reach the client's writes before its read has taken the TLS close.
    session.ws.next_layer().async_shutdown([&session](beast::error_code) {
      beast::tcp_stream& tcp = beast::get_lowest_layer(session.ws);
      beast::error_code ignored;
      tcp.socket().shutdown(tcp::socket::shutdown_send, ignored);
      tcp.close();
    });
  });
}

void RealtimeServer::drop_mid_frame(std::size_t index) {
  impl_->on_session(index, [](Impl::Session& session) {
    // A text frame that announces 100 bytes of payload and carries 10.
    auto half = std::make_shared<std::string>(std::string("\x81\x64") + std::string(10, 'x'));
    // Writes to the TLS layer directly, past the WebSocket stream and the outbox, so no queued
    // frame should be on its way at that moment. The callback holds `half`, which keeps the bytes
    // alive until the write has finished.
    asio::async_write(session.ws.next_layer(), asio::buffer(*half), [&session, half](beast::error_code, std::size_t) {
      beast::get_lowest_layer(session.ws).close();
    });
  });
}

void RealtimeServer::stop_reading(std::size_t index) {
  auto applied = std::make_shared<std::promise<void>>();
  auto done = applied->get_future();
  impl_->on_session(index, [applied](Impl::Session& session) {
    session.reading = false;
    applied->set_value();
  });
  // Waits for the I/O thread to clear the flag, so this must not be called on that thread.
  done.wait();
}

bool RealtimeServer::wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) const {
  return impl_->wait_until(done, limit);
}

}  // namespace fakes::realtime
