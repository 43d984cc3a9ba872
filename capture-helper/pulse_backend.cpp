#include "capture-helper/pulse_backend.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <pthread.h>
#include <pulse/pulseaudio.h>

#include "capture-helper/keep_alive.h"
#include "capture-helper/sound_loop.h"

namespace capture_helper::pulse_backend {
namespace {

// Fragments with adjusted latency: the server sets the source to this latency and hands the stream what
// the sink rendered about once per period, so 40 ms means about 25 wake-ups a second (20 ms gave 50).
// Each wake-up costs far more than the samples it carries (socket reads, the loop's own bookkeeping). A
// sound still reaches the PCM within about 40 ms, inside the 100 ms parcels that live transcription
// gathers and the 100 ms level period.
constexpr pa_usec_t kFragmentUsec = 40 * PA_USEC_PER_MSEC;
// A player with a short buffer makes the sink render in small steps, and the monitor then hands the stream
// a packet per step (250 a second for 4 ms steps) whatever latency it asked for. The loop gathers what
// comes within half a fragment of a wake-up: at most about 50 wake-ups a second, and a sound still reaches
// the PCM well within the 100 ms period, while packets a whole fragment apart never wait.
constexpr pa_usec_t kGatherUsec = kFragmentUsec / 2;

struct SinkDesc {
  std::string name;
  pa_sample_spec spec{};
  pa_channel_map map{};
  std::string monitor;
};

struct SourceDesc {
  std::string name;
  std::uint32_t index = PA_INVALID_INDEX;
  pa_sample_spec spec{};
  pa_channel_map map{};
  bool is_monitor = false;
  std::string description;
  bool muted = false;
};

struct ServerDesc {
  std::string default_sink;
  std::string default_source;
};

std::string text_or_empty(const char* text) { return text != nullptr ? text : ""; }

SinkDesc describe(const pa_sink_info& info) {
  return {info.name, info.sample_spec, info.channel_map, text_or_empty(info.monitor_source_name)};
}

SourceDesc describe(const pa_source_info& info) {
  return {info.name,         info.index, info.sample_spec, info.channel_map, info.monitor_of_sink != PA_INVALID_INDEX,
          text_or_empty(info.description), info.mute != 0};
}

// The answer of one server query, filled in on the loop's thread while the caller waits.
template <typename Desc>
struct Answer {
  sound_loop::SoundLoop* loop;
  std::optional<Desc> found;
};

template <typename Desc, typename Info>
void on_info(pa_context*, const Info* info, int eol, void* userdata) {
  auto* answer = static_cast<Answer<Desc>*>(userdata);
  if (eol == 0 && info != nullptr) answer->found = describe(*info);
  answer->loop->signal();
}

// Every source the server lists, gathered until the list's end.
void on_source_list(pa_context*, const pa_source_info* info, int eol, void* userdata) {
  auto* answer = static_cast<Answer<std::vector<SourceDesc>>*>(userdata);
  if (eol == 0 && info != nullptr) {
    if (!answer->found) answer->found.emplace();
    answer->found->push_back(describe(*info));
  } else {
    answer->loop->signal();
  }
}

void on_server_info(pa_context*, const pa_server_info* info, void* userdata) {
  auto* answer = static_cast<Answer<ServerDesc>*>(userdata);
  if (info != nullptr) {
    answer->found = ServerDesc{text_or_empty(info->default_sink_name), text_or_empty(info->default_source_name)};
  }
  answer->loop->signal();
}

void on_success(pa_context*, int success, void* userdata) {
  auto* answer = static_cast<Answer<bool>*>(userdata);
  answer->found = success != 0;
  answer->loop->signal();
}

// Wakes whoever waits on the loop: used for every context and stream state change.
void on_state_change(void* userdata) { static_cast<sound_loop::SoundLoop*>(userdata)->signal(); }
void on_context_state(pa_context*, void* userdata) { on_state_change(userdata); }
void on_stream_state(pa_stream*, void* userdata) { on_state_change(userdata); }

class LoopLock {
 public:
  explicit LoopLock(sound_loop::SoundLoop* loop) : loop_(loop) { loop_->lock(); }
  ~LoopLock() { loop_->unlock(); }
  LoopLock(const LoopLock&) = delete;
  LoopLock& operator=(const LoopLock&) = delete;

 private:
  sound_loop::SoundLoop* loop_;
};

struct UnrefContext {
  void operator()(pa_context* context) const {
    pa_context_set_state_callback(context, nullptr, nullptr);
    pa_context_set_subscribe_callback(context, nullptr, nullptr);
    pa_context_disconnect(context);
    pa_context_unref(context);
  }
};
struct UnrefStream {
  void operator()(pa_stream* stream) const {
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    pa_stream_set_read_callback(stream, nullptr, nullptr);
    pa_stream_set_write_callback(stream, nullptr, nullptr);
    if (pa_stream_get_state(stream) == PA_STREAM_READY || pa_stream_get_state(stream) == PA_STREAM_CREATING) {
      pa_stream_disconnect(stream);
    }
    pa_stream_unref(stream);
  }
};
using StreamPtr = std::unique_ptr<pa_stream, UnrefStream>;

// A record stream and the block it feeds. The samples of the packets that arrive together are gathered
// and handed on as one block: one conversion and one write to standard output instead of one per packet.
struct Capture {
  StreamPtr stream;
  backend::IoBlock block;
  std::uint32_t channels = 0;
  std::vector<std::byte> pending;
  std::size_t most_pending = 0;  // beyond this the samples are handed on at once
};

void hand_over(Capture& capture) {
  if (capture.pending.empty()) return;
  const audio::Buffer buffer{capture.channels, capture.pending.data(), capture.pending.size()};
  capture.block(audio::BufferList(&buffer, 1));
  capture.pending.clear();
}

void on_read(pa_stream* stream, size_t readable, void* userdata) {
  auto* capture = static_cast<Capture*>(userdata);
  // Takes exactly what the server handed over rather than peeking once more to find the stream empty:
  // every libpulse call costs a system call of its own (its fork check), and this runs for every packet.
  while (readable > 0) {
    const void* data = nullptr;
    size_t bytes = 0;
    if (pa_stream_peek(stream, &data, &bytes) != 0 || bytes == 0) return;
    // A gap in the stream comes with no data and is handed on as silence.
    if (data == nullptr) {
      capture->pending.resize(capture->pending.size() + bytes);
    } else {
      const auto* first = static_cast<const std::byte*>(data);
      capture->pending.insert(capture->pending.end(), first, first + bytes);
    }
    pa_stream_drop(stream);
    readable -= std::min(bytes, readable);
  }
  if (capture->pending.size() >= capture->most_pending) hand_over(*capture);
}

// The keep-alive tone, written in a loop as the server asks for it.
struct Tone {
  StreamPtr stream;
  std::vector<float> samples;
  std::size_t next = 0;
};

void on_write(pa_stream* stream, size_t bytes, void* userdata) {
  auto* tone = static_cast<Tone*>(userdata);
  while (bytes >= sizeof(float)) {
    const std::size_t count = std::min(bytes / sizeof(float), tone->samples.size() - tone->next);
    if (pa_stream_write(stream, tone->samples.data() + tone->next, count * sizeof(float), nullptr, 0,
                        PA_SEEK_RELATIVE) != 0) {
      return;
    }
    tone->next = (tone->next + count) % tone->samples.size();
    bytes -= count * sizeof(float);
  }
}

}  // namespace

struct PulseBackend::Impl {
  explicit Impl(std::string name) : app_name(std::move(name)) {}

  // Waits, with the loop locked, until an operation has ended; false when it did not complete.
  bool wait_for(pa_operation* operation) {
    if (operation == nullptr) return false;
    while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) loop->wait();
    const bool done = pa_operation_get_state(operation) == PA_OPERATION_DONE;
    pa_operation_unref(operation);
    return done;
  }

  // The queries below run with the loop locked.
  std::optional<ServerDesc> server_info() {
    Answer<ServerDesc> answer{loop.get(), std::nullopt};
    if (!wait_for(pa_context_get_server_info(context.get(), on_server_info, &answer))) return std::nullopt;
    return answer.found;
  }

  std::optional<SinkDesc> sink_info(const std::string& name) {
    Answer<SinkDesc> answer{loop.get(), std::nullopt};
    auto* callback = on_info<SinkDesc, pa_sink_info>;
    if (!wait_for(pa_context_get_sink_info_by_name(context.get(), name.c_str(), callback, &answer))) return std::nullopt;
    return answer.found;
  }

  std::optional<SourceDesc> source_info(const std::string& name) {
    Answer<SourceDesc> answer{loop.get(), std::nullopt};
    auto* callback = on_info<SourceDesc, pa_source_info>;
    if (!wait_for(pa_context_get_source_info_by_name(context.get(), name.c_str(), callback, &answer))) {
      return std::nullopt;
    }
    return answer.found;
  }

  // The microphone the user chose, by the source's name or, as the web view lists it, its description.
  std::optional<SourceDesc> chosen_source(const std::string& chosen) {
    if (auto named = source_info(chosen)) return named;
    Answer<std::vector<SourceDesc>> answer{loop.get(), std::nullopt};
    if (!wait_for(pa_context_get_source_info_list(context.get(), on_source_list, &answer)) || !answer.found) {
      return std::nullopt;
    }
    for (const auto& source : *answer.found) {
      if (!source.is_monitor && source.description == chosen) return source;
    }
    return std::nullopt;
  }

  // Moves the tap's record stream to another source.
  bool move_tap(const std::string& source) {
    Answer<bool> answer{loop.get(), std::nullopt};
    const std::uint32_t index = pa_stream_get_index(tap.stream.get());
    if (!wait_for(pa_context_move_source_output_by_name(context.get(), index, source.c_str(), on_success, &answer))) {
      return false;
    }
    return answer.found.value_or(false);
  }

  StreamPtr new_stream(const char* name, const pa_sample_spec& spec, const pa_channel_map& map) {
    return StreamPtr(pa_stream_new(context.get(), name, &spec, &map));
  }

  static pa_sample_spec float_spec(const pa_sample_spec& device) {
    return {PA_SAMPLE_FLOAT32NE, device.rate, device.channels};
  }

  bool connect_record(Capture& capture, const SourceDesc& source, backend::IoBlock block) {
    const LoopLock lock(loop.get());
    if (!capture.stream) return false;
    capture.block = std::move(block);
    capture.channels = source.spec.channels;
    const pa_sample_spec spec = float_spec(source.spec);
    capture.most_pending = pa_usec_to_bytes(kFragmentUsec, &spec);
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = attr.prebuf = attr.minreq = static_cast<std::uint32_t>(-1);
    attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(kFragmentUsec, &spec));
    pa_stream_set_state_callback(capture.stream.get(), on_stream_state, loop.get());
    pa_stream_set_read_callback(capture.stream.get(), on_read, &capture);
    return pa_stream_connect_record(capture.stream.get(), source.name.c_str(), &attr, PA_STREAM_ADJUST_LATENCY) == 0;
  }

  bool wait_ready(Capture& capture) {
    const LoopLock lock(loop.get());
    for (;;) {
      const pa_stream_state_t state = pa_stream_get_state(capture.stream.get());
      if (state == PA_STREAM_READY) return true;
      if (!PA_STREAM_IS_GOOD(state)) return false;
      loop->wait();
    }
  }

  void stop(StreamPtr& stream) {
    if (!loop) return;
    const LoopLock lock(loop.get());
    stream.reset();
  }

  void stop(Capture& capture) {
    if (!loop) return;
    const LoopLock lock(loop.get());
    capture.stream.reset();
    // What was gathered is never handed on once the stream is stopped.
    capture.pending.clear();
  }

  // Starts the watch thread and the server's change notices once, for whichever listener comes first.
  void start_watching() {
    if (watcher.joinable()) return;
    {
      const LoopLock lock(loop.get());
      pa_context_set_subscribe_callback(context.get(), on_event, this);
      const auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_SOURCE);
      pa_operation* operation = pa_context_subscribe(context.get(), mask, nullptr, nullptr);
      if (operation == nullptr) return;
      pa_operation_unref(operation);
    }
    watcher = std::jthread([this](std::stop_token stop) { watch(stop); });
  }

  // On the loop's thread: note what changed for the watch thread.
  static void on_event(pa_context*, pa_subscription_event_type_t type, std::uint32_t index, void* userdata) {
    auto* self = static_cast<Impl*>(userdata);
    const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    const std::lock_guard guard(self->notice_lock);
    if (facility == PA_SUBSCRIPTION_EVENT_SERVER) {
      self->server_changed = true;
    } else if (facility == PA_SUBSCRIPTION_EVENT_SOURCE && kind == PA_SUBSCRIPTION_EVENT_CHANGE &&
               index == self->tapped.index) {
      self->tapped_changed = true;
    } else if (facility == PA_SUBSCRIPTION_EVENT_SOURCE && kind == PA_SUBSCRIPTION_EVENT_CHANGE && self->mic &&
               index == self->mic->index) {
      self->mic_changed = true;
    } else {
      return;
    }
    self->notice.notify_one();
  }

  // The watch thread: looks up what changed and tells the listeners, without the loop locked.
  void watch(std::stop_token stop) {
    pthread_setname_np(pthread_self(), "zemly.meeting.d");
    for (;;) {
      bool server = false;
      bool source = false;
      bool microphone = false;
      {
        std::unique_lock lock(notice_lock);
        notice.wait(lock, stop, [this] { return server_changed || tapped_changed || mic_changed; });
        if (stop.stop_requested()) return;
        server = std::exchange(server_changed, false);
        source = std::exchange(tapped_changed, false);
        microphone = std::exchange(mic_changed, false);
      }
      if (server) check_output();
      if (source) check_tap_rate();
      if (microphone) check_mic_mute();
    }
  }

  void check_output() {
    backend::OutputChange change;
    std::function<void(const backend::OutputChange&)> handler;
    {
      const LoopLock lock(loop.get());
      const auto server = server_info();
      if (!server || server->default_sink == default_sink) return;
      default_sink = server->default_sink;
      if (!default_sink.empty()) {
        const auto sink = sink_info(default_sink);
        change.output = backend::OutputDevice{default_sink, sink ? sink->spec.rate : backend::kFallbackRate};
        // Follow the user's output: tap the new sink's monitor from now on.
        if (sink && !sink->monitor.empty() && move_tap(sink->monitor)) {
          if (const auto monitor = source_info(sink->monitor)) tapped = *monitor;
        }
      }
      const auto now = source_info(tapped.name);
      change.tap_rate = now ? now->spec.rate : backend::kFallbackRate;
      if (now) tapped.spec = now->spec;
      handler = on_output;
    }
    if (handler) handler(change);
  }

  void check_tap_rate() {
    double rate = 0.0;
    std::function<void(double)> handler;
    {
      const LoopLock lock(loop.get());
      const auto now = source_info(tapped.name);
      if (!now || now->spec.rate == tapped.spec.rate) return;
      tapped.spec = now->spec;
      rate = now->spec.rate;
      handler = on_rate;
    }
    if (handler) handler(rate);
  }

  void check_mic_mute() {
    std::function<void(bool)> handler;
    bool muted = false;
    {
      const LoopLock lock(loop.get());
      const auto now = mic ? source_info(mic->name) : std::nullopt;
      if (!now || now->muted == mic->muted) return;
      mic->muted = muted = now->muted;
      handler = on_mute;
    }
    if (handler) handler(muted);
  }

  std::string app_name;
  std::unique_ptr<sound_loop::SoundLoop> loop;
  std::unique_ptr<pa_context, UnrefContext> context;
  SinkDesc sink;                  // the default sink at start-up: the keep-alive tone plays there
  SourceDesc tapped;              // the monitor the tap records
  std::string default_sink;       // the default sink last seen
  std::optional<SourceDesc> mic;
  Capture tap;
  Capture mic_capture;
  Tone tone;

  std::function<void(const backend::OutputChange&)> on_output;  // guarded by the loop lock
  std::function<void(double)> on_rate;                          // guarded by the loop lock
  std::function<void(bool)> on_mute;                            // guarded by the loop lock
  std::mutex notice_lock;
  std::condition_variable_any notice;
  bool server_changed = false;  // guarded by notice_lock
  bool tapped_changed = false;  // guarded by notice_lock
  bool mic_changed = false;     // guarded by notice_lock
  std::jthread watcher;
};

PulseBackend::PulseBackend(std::string app_name) : impl_(std::make_unique<Impl>(std::move(app_name))) {}

PulseBackend::~PulseBackend() {
  remove_listeners();
  destroy();
}

bool PulseBackend::create_tap() {
  Impl& d = *impl_;
  d.loop = sound_loop::SoundLoop::create();
  if (!d.loop) return false;
  pa_proplist* props = pa_proplist_new();
  pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, d.app_name.c_str());
  d.context.reset(pa_context_new_with_proplist(d.loop->api(), d.app_name.c_str(), props));
  pa_proplist_free(props);
  if (!d.context) return false;
  pa_context_set_state_callback(d.context.get(), on_context_state, d.loop.get());
  if (pa_context_connect(d.context.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return false;
  // Before the loop sleeps, every packet it took in since it last slept has arrived: hand their samples on
  // in one block, the computer's sound first so that the microphone's block finds it in the sound buffer.
  d.loop->start("zemly.meeting.i", kGatherUsec, [&d] {
    hand_over(d.tap);
    hand_over(d.mic_capture);
  });

  const LoopLock lock(d.loop.get());
  for (;;) {
    const pa_context_state_t state = pa_context_get_state(d.context.get());
    if (state == PA_CONTEXT_READY) break;
    if (!PA_CONTEXT_IS_GOOD(state)) return false;
    d.loop->wait();
  }
  const auto server = d.server_info();
  if (!server || server->default_sink.empty()) return false;
  const auto sink = d.sink_info(server->default_sink);
  if (!sink || sink->monitor.empty()) return false;
  d.sink = *sink;
  d.default_sink = sink->name;
  return true;
}

bool PulseBackend::create_aggregate() {
  Impl& d = *impl_;
  const LoopLock lock(d.loop.get());
  const auto monitor = d.source_info(d.sink.monitor);
  if (!monitor) return false;
  d.tapped = *monitor;
  d.tap.stream = d.new_stream("Computer sound", Impl::float_spec(monitor->spec), monitor->map);
  return d.tap.stream != nullptr;
}

double PulseBackend::tap_rate() { return impl_->tapped.spec.rate; }

std::optional<double> PulseBackend::find_mic(const std::optional<std::string>& uid) {
  Impl& d = *impl_;
  const LoopLock lock(d.loop.get());
  if (uid) d.mic = d.chosen_source(*uid);
  if (!d.mic) {
    const auto server = d.server_info();
    if (server && !server->default_source.empty()) {
      const auto source = d.source_info(server->default_source);
      if (source && !source->is_monitor) d.mic = source;
    }
  }
  if (!d.mic) return std::nullopt;
  return d.mic->spec.rate;
}

bool PulseBackend::create_tap_io(backend::IoBlock block) {
  return impl_->connect_record(impl_->tap, impl_->tapped, std::move(block));
}

bool PulseBackend::start_tap() { return impl_->wait_ready(impl_->tap); }

bool PulseBackend::create_mic_io(backend::IoBlock block) {
  Impl& d = *impl_;
  {
    const LoopLock lock(d.loop.get());
    d.mic_capture.stream = d.new_stream("Microphone", Impl::float_spec(d.mic->spec), d.mic->map);
  }
  return d.connect_record(d.mic_capture, *d.mic, std::move(block));
}

bool PulseBackend::start_mic() { return impl_->wait_ready(impl_->mic_capture); }

void PulseBackend::start_keep_alive() {
  Impl& d = *impl_;
  const LoopLock lock(d.loop.get());
  d.tone.samples = keep_alive::tone(d.sink.spec.rate, d.sink.spec.channels);
  if (d.tone.samples.empty()) return;
  d.tone.stream = d.new_stream("Keep-alive tone", Impl::float_spec(d.sink.spec), d.sink.map);
  if (!d.tone.stream) return;
  pa_stream_set_write_callback(d.tone.stream.get(), on_write, &d.tone);
  pa_stream_connect_playback(d.tone.stream.get(), d.sink.name.c_str(), nullptr, PA_STREAM_NOFLAGS, nullptr, nullptr);
}

void PulseBackend::watch_default_output(std::function<void(const backend::OutputChange&)> handler) {
  {
    const LoopLock lock(impl_->loop.get());
    impl_->on_output = std::move(handler);
  }
  impl_->start_watching();
}

void PulseBackend::watch_tap_rate(std::function<void(double)> handler) {
  {
    const LoopLock lock(impl_->loop.get());
    impl_->on_rate = std::move(handler);
  }
  impl_->start_watching();
}

void PulseBackend::watch_mic_mute(std::function<void(bool)> handler) {
  bool muted = false;
  {
    const LoopLock lock(impl_->loop.get());
    impl_->on_mute = handler;
    muted = impl_->mic && impl_->mic->muted;
  }
  // A microphone muted before the capture began is told at once.
  if (muted) handler(true);
  impl_->start_watching();
}

void PulseBackend::remove_listeners() {
  Impl& d = *impl_;
  if (!d.loop) return;
  {
    const LoopLock lock(d.loop.get());
    d.on_output = nullptr;
    d.on_rate = nullptr;
    d.on_mute = nullptr;
    if (d.context) {
      pa_context_set_subscribe_callback(d.context.get(), nullptr, nullptr);
      if (pa_operation* operation = pa_context_subscribe(d.context.get(), PA_SUBSCRIPTION_MASK_NULL, nullptr, nullptr)) {
        pa_operation_unref(operation);
      }
    }
  }
  // The watch thread may be waiting for the loop: join it only with the loop unlocked.
  if (d.watcher.joinable()) {
    d.watcher.request_stop();
    d.watcher.join();
  }
}

void PulseBackend::stop_mic() { impl_->stop(impl_->mic_capture); }

void PulseBackend::stop_tap() { impl_->stop(impl_->tap); }

void PulseBackend::stop_keep_alive() { impl_->stop(impl_->tone.stream); }

void PulseBackend::destroy() {
  Impl& d = *impl_;
  if (!d.loop) return;
  {
    const LoopLock lock(d.loop.get());
    d.mic_capture.stream.reset();
    d.mic_capture.pending.clear();
    d.tap.stream.reset();
    d.tap.pending.clear();
    d.tone.stream.reset();
    d.context.reset();
  }
  d.loop.reset();
}

}  // namespace capture_helper::pulse_backend
