// Live transcription against the fake realtime server over TLS on loopback.
//
// Latency (Azure wire): the time the pipeline adds to a caption, measured inside the process at its
// two ends: from a parcel handed to the running transcription to its audio frame written to the
// socket, and from a final text read off the socket to its "ai:live" event. Prints p50 and p95.
//
// Soak (Google wire): minutes of sound pushed at ten times real speed while the server asks for a
// new session every so many parcels; every pushed sample must reach the server, across all the
// rotations. Exits 1 when one is missing.
//
//   zemly-live-bench [--smoke]

#include "capture/ai/live/live_owner.h"
#include "capture/ai/live/live_slot.h"
#include "capture/ai/live/live_vendor.h"

#include "testing/fakes/realtime/realtime_server.h"
#include "testing/fakes/tls/test_ca.h"
#include "testing/fakes/token_source/fake_broker.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using ai::live::Leg;
using ai::live_socket::Clock;
using fakes::realtime::Vendor;

// When each audio frame went out and each final came in and went on, in order.
struct Timeline {
  // Guards all four lists, which the bench's own pushes and the pipeline's socket and event calls
  // fill during the same run.
  std::mutex mutex;
  std::vector<Clock::time_point> pushed, written, final_in, final_out;
  // Reads the clock before taking the lock, so a wait for the mutex does not show up as pipeline
  // delay. The list passed in must be one of this object's own, the only ones its mutex protects.
  void add(std::vector<Clock::time_point>& to) {
    auto now = Clock::now();
    std::lock_guard lock(mutex);
    to.push_back(now);
  }
};

// Matches raw text instead of parsing JSON, which keeps the probe cheap. There is one pattern for
// each wire; the second needs the key, colon and brace with no spaces between them.
bool audio_frame(const std::string& text) {
  return text.find("input_audio_buffer.append") != std::string::npos || text.find("\"audio\":{") != std::string::npos;
}
bool final_frame(const std::string& text) {
  return text.find("transcription.completed") != std::string::npos || text.find("inputTranscription") != std::string::npos;
}

// Wraps the real sending half and notes when an audio frame has gone out; the text and the result
// pass through unchanged.
class TimingSink : public ai::live_socket::WsSink {
 public:
  TimingSink(std::unique_ptr<ai::live_socket::WsSink> inner, std::shared_ptr<Timeline> timeline)
      : inner_(std::move(inner)), timeline_(std::move(timeline)) {}
  ai::live_socket::SendResult send(const std::string& text, std::chrono::milliseconds limit) override {
    // The stamp follows the inner send, so the time spent writing to the socket counts in the
    // parcel's gap.
    auto result = inner_->send(text, limit);
    if (audio_frame(text)) timeline_->add(timeline_->written);
    return result;
  }
  void close(std::chrono::milliseconds limit) override { inner_->close(limit); }

 private:
  std::unique_ptr<ai::live_socket::WsSink> inner_;
  std::shared_ptr<Timeline> timeline_;
};

class TimingStream : public ai::live_socket::WsStream {
 public:
  TimingStream(std::unique_ptr<ai::live_socket::WsStream> inner, std::shared_ptr<Timeline> timeline)
      : inner_(std::move(inner)), timeline_(std::move(timeline)) {}
  std::optional<ai::live_socket::Inbound> next(Clock::time_point deadline, std::stop_token stop) override {
    // The stamp is taken once the inner read has returned, so waiting for the server is left out
    // and the gap starts just before the pipeline receives the item.
    auto item = inner_->next(deadline, stop);
    if (item) {
      if (auto* text = std::get_if<ai::live_socket::Text>(&*item); text && final_frame(text->text)) {
        timeline_->add(timeline_->final_in);
      }
    }
    return item;
  }

 private:
  std::unique_ptr<ai::live_socket::WsStream> inner_;
  std::shared_ptr<Timeline> timeline_;
};

// The product's dial with both halves of every socket timed.
class TimingDial : public ai::live_socket::Dial {
 public:
  explicit TimingDial(std::shared_ptr<Timeline> timeline) : timeline_(std::move(timeline)) {}
  ai::live_socket::DialResult dial(const std::string& url, const std::string& bearer, std::chrono::milliseconds limit,
                                   std::stop_token stop) override {
    auto result = ai::live_socket::SocketDial().dial(url, bearer, limit, std::move(stop));
    // Only an opened connection has halves to wrap; any other outcome goes back to the caller as
    // it came.
    if (auto* opened = std::get_if<ai::live_socket::Opened>(&result)) {
      opened->sink = std::make_unique<TimingSink>(std::move(opened->sink), timeline_);
      opened->stream = std::make_unique<TimingStream>(std::move(opened->stream), timeline_);
    }
    return result;
  }

 private:
  std::shared_ptr<Timeline> timeline_;
};

class TimingEmit : public ai::live::Emit {
 public:
  explicit TimingEmit(std::shared_ptr<Timeline> timeline) : timeline_(std::move(timeline)) {}
  void emit(const ai::live::LiveEvent& event) override {
    // The closing stamp of a final's gap. Of the other kinds only Degraded is reported, on
    // standard error, so a poor run leaves a reason.
    if (event.kind == ai::live::LiveEvent::Kind::Final) timeline_->add(timeline_->final_out);
    if (event.kind == ai::live::LiveEvent::Kind::Degraded) {
      std::fprintf(stderr, "live bench: degraded: %s\n", event.text.c_str());
    }
  }

 private:
  std::shared_ptr<Timeline> timeline_;
};

struct Run {
  Run(Vendor vendor, const char* host)
      : server(vendor, fakes::tls::process_ca().issue(host)),
        trust(fakes::tls::process_ca_file(), {{host, 443, server.port()}}) {
    tokens->script_ai({login::access::Issued{"bench-token", "bench@example.com", 1}});
  }

  // Opens one session for "you" and starts the owner on it.
  bool start(ai::live_vendor::Vendor vendor) {
    // Opening comes first because the owner is given an already open session. On an error the
    // handle stays empty, and push() and stop() must not be used.
    auto opening = vendor.open(*dial, *tokens, "en", {});
    if (auto* error = std::get_if<ai::AiError>(&opening)) {
      std::fprintf(stderr, "live bench: the session did not open: %s\n", error->message().c_str());
      return false;
    }
    std::vector<ai::live_socket::Opened> opened;
    opened.push_back(std::move(std::get<ai::live_socket::Opened>(opening)));
    std::vector<Leg> legs{Leg::You};
    // The two ends belong together: the bench keeps the handle to push parcels, and the owner
    // takes the other end to receive them.
    auto [h, end] = ai::live::channel(legs);
    handle.emplace(std::move(h));
    ai::live_owner::spawn(ai::live_owner::Setup{std::move(vendor), dial, tokens, {{Leg::You, "en"}},
                                                std::make_shared<TimingEmit>(timeline), [](const std::string&) {}},
                          std::move(end), std::move(opened));
    return true;
  }

  void push(ai::live::Parcel parcel) {
    // Stamped before the hand-over, so the cost of the push itself is part of the measured gap.
    timeline->add(timeline->pushed);
    handle->push(Leg::You, std::move(parcel));
  }

  // Declaration order matters: trust needs the server's port, and dial copies the timeline
  // pointer. The handle comes last, so it is destroyed before the server it depends on.
  fakes::realtime::RealtimeServer server;
  fakes::tls::TrustInProcess trust;
  std::shared_ptr<Timeline> timeline = std::make_shared<Timeline>();
  std::shared_ptr<TimingDial> dial = std::make_shared<TimingDial>(timeline);
  std::shared_ptr<fakes::token_source::FakeBroker> tokens = std::make_shared<fakes::token_source::FakeBroker>();
  std::optional<ai::live::LiveHandle> handle;
};

// Speech for five parcels, then four of silence (the fourth commits the speech).
ai::live::Parcel parcel(std::size_t n) {
  // 1600 samples every 100 ms make 16,000 samples a second. soak() uses the same number for its
  // expected total, so the two must change together.
  ai::live::Parcel samples(1600, 0);
  if (n % 9 < 5) {
    // A sawtooth between -2000 and 1999 that shifts with the parcel number: sample 0 is -2000 in
    // parcel 0 and -1989 in parcel 1.
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::int16_t>((i * 37 + n * 11) % 4000) - 2000;
  }
  return samples;
}

// Takes its own copy to sort and rounds the position down: with 90 values, p95 is 0.95 * 89 =
// 84.55, so index 84. An empty list gives 0 before size() - 1 could wrap around.
double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

// Pairs entries by position, so the gaps mean something only while each parcel gives one frame and
// order is kept. Entries without a partner are dropped.
std::vector<double> gaps_ms(const std::vector<Clock::time_point>& from, const std::vector<Clock::time_point>& to) {
  std::vector<double> gaps;
  for (std::size_t i = 0; i < std::min(from.size(), to.size()); ++i) {
    gaps.push_back(std::chrono::duration<double, std::milli>(to[i] - from[i]).count());
  }
  return gaps;
}

bool latency(std::size_t parcels) {
  Run run(Vendor::Azure, "acme.services.ai.azure.com");
  ai::azure::Config config{"acme.services.ai.azure.com", "swedencentral", {}, std::nullopt,
                           "wss://acme.services.ai.azure.com/voice-live/realtime"};
  if (!run.start(ai::live_vendor::azure(config))) return false;
  // Real-time pacing: one parcel every 100 ms, as the UI sends them.
  auto next = Clock::now();
  for (std::size_t n = 0; n < parcels; ++n) {
    // Sleeping until a fixed schedule, not for a fixed time, keeps the cost of each push from
    // adding up; 90 parcels take about 9 s.
    std::this_thread::sleep_until(next);
    run.push(parcel(n));
    next += 100ms;
  }
  // Stop before taking the lock below: holding it here would block the pipeline's own stamps while
  // it finishes.
  run.handle->stop(10s);
  std::lock_guard lock(run.timeline->mutex);
  auto in = gaps_ms(run.timeline->pushed, run.timeline->written);
  auto out = gaps_ms(run.timeline->final_in, run.timeline->final_out);
  std::printf("live latency [%zu parcels, %zu finals]: parcel in -> frame out p50 %.3f ms p95 %.3f ms; "
              "final in -> ai:live out p50 %.3f ms p95 %.3f ms\n",
              in.size(), out.size(), percentile(in, 0.5), percentile(in, 0.95), percentile(out, 0.5),
              percentile(out, 0.95));
  // The gap count is the shorter of the two lists, so it falls below the parcel count when a
  // parcel got no frame.
  return in.size() == parcels && !out.empty();
}

bool soak(std::size_t parcels, std::size_t rotate_every) {
  Run run(Vendor::Google, "eu-aiplatform.googleapis.com");
  if (!run.start(ai::live_vendor::google(ai::google::Config{"bench"}))) return false;
  auto next = Clock::now();
  for (std::size_t n = 0; n < parcels; ++n) {
    std::this_thread::sleep_until(next);
    run.push(parcel(n));
    next += 10ms;
    // With 200, the request follows parcels 199, 399 and so on: once in the 300-parcel smoke run,
    // 15 times in 3000.
    if (n % rotate_every == rotate_every - 1) {
      // The count less one is the index of the newest connection, the one in use after earlier
      // rotations.
      run.server.send(run.server.connections() - 1, R"({"goAway":{"timeLeft":"5s"}})");
    }
  }
  run.handle->stop(10s);
  const std::uint64_t pushed = parcels * 1600;
  // The server may still be reading what was sent before the stop. If the total is not reached in
  // time, the comparison below fails the run.
  run.server.wait_until([&] { return run.server.samples_received() >= pushed; }, 10s);
  const std::uint64_t received = run.server.samples_received();
  std::printf("live soak [%zu parcels, %zu sessions]: %llu of %llu samples reached the server%s\n", parcels,
              run.server.connections(), static_cast<unsigned long long>(received),
              static_cast<unsigned long long>(pushed), received == pushed ? "" : " (AUDIO LOST)");
  // Equality also rejects samples that arrive twice, and a single connection fails because no
  // rotation was exercised.
  return received == pushed && run.server.connections() > 1;
}

}  // namespace

int main(int argc, char** argv) {
  const bool smoke = argc > 1 && std::strcmp(argv[1], "--smoke") == 0;
  bool ok = latency(smoke ? 90 : 600);
  // The soak stands on the left of && so that it runs even after the latency part has failed.
  ok = soak(smoke ? 300 : 3000, 200) && ok;
  return ok ? 0 : 1;
}
