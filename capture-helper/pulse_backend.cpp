#include "capture-helper/pulse_backend.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <pthread.h>
#include <pulse/pulseaudio.h>

#include "capture-helper/keep_alive.h"
#include "capture-helper/sound_loop.h"

namespace capture_helper::pulse_backend {
namespace {

using backend::Clock;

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
// Every record stream takes one channel of 16-bit samples at the rate of the device it was first made
// for; the server mixes the channels down (PulseAudio to their mean, PipeWire keeping their power) and
// converts. The server keeps at most 4 MiB of
// a record stream that is not read: about 43 s at 48 kHz, so a helper held up for 30 s loses nothing.
constexpr pa_usec_t kHoldUsec = 40 * PA_USEC_PER_SEC;
// The server answers a timing request within milliseconds; sound waits for it at most this long.
constexpr pa_usec_t kUntimedUsec = PA_USEC_PER_SEC;
// A stream that delivered nothing for this long may have stopped, or the helper may have been held up:
// its next samples wait for timing measured since.
constexpr auto kQuiet = std::chrono::milliseconds(500);
// A server that kept this much less of a stream's sound than it could during a quiet, or that took this
// long to answer a timing request, was stopped itself (see weigh_quiet).
constexpr auto kMadeUp = std::chrono::seconds(1);
// How often a lost server is looked for again.
constexpr auto kReconnectEvery = std::chrono::milliseconds(250);

struct SinkDesc {
  std::string name;
  pa_sample_spec spec{};
  pa_channel_map map{};
  std::string monitor;
  std::uint32_t index = PA_INVALID_INDEX;
  std::uint32_t monitor_index = PA_INVALID_INDEX;
  std::string filter;  // the filter it is the input of (see filter_of), if any
};

// A stream playing into a sink, or recording from a source: where, for which client (none for a module's
// own stream: an echo canceller's, a remapped output's into its master), and the filter it belongs to
// when it is a module's.
struct StreamDesc {
  std::uint32_t device = PA_INVALID_INDEX;
  std::uint32_t client = PA_INVALID_INDEX;
  std::string filter;
  bool of_module() const { return client == PA_INVALID_INDEX; }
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

// What ties a filter's sink to the stream it plays into its master (a remapped output, an equalizer, an
// echo canceller): PulseAudio names the module that made both, PipeWire puts both in one link group (its
// echo canceller names no module).
std::string filter_of(std::uint32_t owner_module, const pa_proplist* props) {
  if (owner_module != PA_INVALID_INDEX) return "module " + std::to_string(owner_module);
  const char* group = props != nullptr ? pa_proplist_gets(props, "node.link-group") : nullptr;
  return group != nullptr ? std::string("group ") + group : "";
}

SinkDesc describe(const pa_sink_info& info) {
  return {info.name,  info.sample_spec,  info.channel_map, text_or_empty(info.monitor_source_name),
          info.index, info.monitor_source, filter_of(info.owner_module, info.proplist)};
}

// A client's stream names as its module the one that speaks the protocol: it belongs to no filter.
StreamDesc describe(const pa_sink_input_info& info) {
  return {info.sink, info.client, info.client == PA_INVALID_INDEX ? filter_of(info.owner_module, info.proplist) : ""};
}
StreamDesc describe(const pa_source_output_info& info) { return {info.source, info.client, {}}; }

SourceDesc describe(const pa_source_info& info) {
  return {info.name,         info.index, info.sample_spec, info.channel_map, info.monitor_of_sink != PA_INVALID_INDEX,
          text_or_empty(info.description), info.mute != 0};
}

// The outputs, other than the default one, to record besides it: each that a client other than the
// helper plays into. A filter module's own stream into its master makes no output in use: the master's
// sound is the filter's, recorded where the filter is. Nor is recorded an output whose monitor a module
// records (a virtual microphone made from it carries a microphone's sound, never the computer's), or a
// filter whose sound goes on, through its master, into the default output or another output recorded:
// every sound is recorded once.
std::set<std::uint32_t> outputs_to_record(const std::vector<StreamDesc>& players, const std::vector<StreamDesc>& recorders,
                                          const std::vector<SinkDesc>& sinks, std::uint32_t own,
                                          const std::string& default_sink) {
  std::set<std::uint32_t> played;
  for (const auto& player : players) {
    if (!player.of_module() && player.client != own) played.insert(player.device);
  }
  std::set<std::uint32_t> filtered;
  for (const auto& recorder : recorders) {
    if (recorder.of_module()) filtered.insert(recorder.device);
  }
  std::uint32_t default_index = PA_INVALID_INDEX;
  std::map<std::uint32_t, std::set<std::uint32_t>> masters;  // the outputs each filter plays into
  std::set<std::uint32_t> wanted;
  for (const auto& sink : sinks) {
    if (sink.name == default_sink) default_index = sink.index;
    for (const auto& player : players) {
      if (!sink.filter.empty() && player.filter == sink.filter && player.device != sink.index) {
        masters[sink.index].insert(player.device);
      }
    }
    if (played.contains(sink.index) && !filtered.contains(sink.monitor_index) && sink.name != default_sink &&
        !sink.monitor.empty()) {
      wanted.insert(sink.index);
    }
  }
  std::set<std::uint32_t> recorded;
  for (const std::uint32_t output : wanted) {
    // Every output the filter's sound reaches, master after master.
    std::set<std::uint32_t> reached;
    std::vector<std::uint32_t> next{output};
    while (!next.empty()) {
      const std::uint32_t at = next.back();
      next.pop_back();
      for (const std::uint32_t master : masters[at]) {
        if (reached.insert(master).second) next.push_back(master);
      }
    }
    const bool elsewhere = std::ranges::any_of(reached, [&](std::uint32_t master) {
      return master == default_index || wanted.contains(master);
    });
    if (!elsewhere) recorded.insert(output);
  }
  return recorded;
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

// Every entry the server lists, gathered until the list's end into the answer's list (made beforehand).
template <typename Desc, typename Info>
void on_list(pa_context*, const Info* info, int eol, void* userdata) {
  auto* answer = static_cast<Answer<std::vector<Desc>>*>(userdata);
  if (eol == 0 && info != nullptr) {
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
    pa_stream_set_suspended_callback(stream, nullptr, nullptr);
    pa_stream_set_latency_update_callback(stream, nullptr, nullptr);
    if (pa_stream_get_state(stream) == PA_STREAM_READY || pa_stream_get_state(stream) == PA_STREAM_CREATING) {
      pa_stream_disconnect(stream);
    }
    pa_stream_unref(stream);
  }
};
using StreamPtr = std::unique_ptr<pa_stream, UnrefStream>;


Clock::duration from_usec(double usec) {
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::micro>(usec));
}

// What a capture knows of the stream it records with now: all of it starts anew with each stream.
struct StreamState {
  std::uint64_t taken_bytes = 0;  // every byte taken from the stream since it was made, gaps included
  // The source has run since the stream's first samples or its last pause were timed.
  bool running = false;
  std::optional<Clock::time_point> last_read;  // when the stream last delivered
  bool timing_asked = false;  // a timing request is on its way
  std::deque<Clock::time_point> asks;  // when each of the helper's own timing requests not yet answered was sent
  std::optional<Clock::time_point> asked;  // when the helper last asked for the stream's timing
  std::optional<Clock::time_point> measured;  // when the server took the stream's timing, on this clock
  bool paused = false;        // the source paused or went on since the stream last delivered
  // A quiet is known by the stream's last delivery before it.
  std::optional<Clock::time_point> weighed;  // the last quiet weighed
  // A quiet over whose sound waits to be weighed: every byte taken before it, and when the delivery after
  // it came.
  struct Quiet {
    Clock::time_point since;
    std::uint64_t taken_bytes;
    Clock::time_point ended;
  };
  std::optional<Quiet> waiting;
  // What the stream delivers was made up by a server that had been stopped: dropped until the stream is
  // made anew.
  bool made_up = false;
};

// A record stream on one source and the block it feeds. The samples of the packets that arrive together
// are gathered and handed on as one block: one conversion and one write to standard output instead of
// one per packet.
struct Capture : StreamState {
  StreamPtr stream;
  std::string source;  // the source it records
  backend::IoBlock block;
  bool summed = false;      // its blocks are the sum of the source's channels, else their mean
  std::uint32_t rate = 0;   // the rate its stream takes, whatever its source's
  float scale = 0.0f;       // from a 16-bit sample to the block's float
  double bytes_per_usec = 0.0;
  std::vector<std::byte> pending;
  std::size_t most_pending = 0;  // beyond this the samples are handed on at once
  std::size_t most_untimed = 0;  // beyond this they go without the stream's timing
  std::vector<float> samples;       // the pending samples as floats, kept between hand-overs
  // Told when the stream's measurement shows that the server stood still.
  std::function<void()> on_stood_still;
};

bool alive(const Capture& capture) { return capture.stream && PA_STREAM_IS_GOOD(pa_stream_get_state(capture.stream.get())); }

// The stream's last timing measurement, if one can be used: `capture.measured` tells when it was taken.
const pa_timing_info* timing_of(const Capture& capture) {
  const pa_timing_info* timing = capture.stream ? pa_stream_get_timing_info(capture.stream.get()) : nullptr;
  return timing != nullptr && !timing->write_index_corrupt && capture.measured ? timing : nullptr;
}

// When the first pending sample was taken, by the server's timing of the stream: how much it had written
// for the stream when it last measured, how long the source held its newest sample then, and, for a
// monitor, how long before being heard the sink had rendered it; the pending samples lie that many bytes
// before or after. Beyond what the server had written, that holds only while the source ran since the
// measurement: for a stream's first samples, and its first after a pause or a quiet while, only a measurement that saw
// them will do (none until then).
std::optional<Clock::time_point> taken_by_timing(const Capture& capture) {
  const pa_timing_info* timing = timing_of(capture);
  if (timing == nullptr) return std::nullopt;
  const auto first = static_cast<std::int64_t>(capture.taken_bytes - capture.pending.size());
  if (!capture.running && first >= timing->write_index) return std::nullopt;
  const double unread = static_cast<double>(timing->write_index - first) / capture.bytes_per_usec;
  const double held = static_cast<double>(timing->source_usec) - static_cast<double>(timing->sink_usec);
  return *capture.measured - from_usec(held + unread);
}

// The server answers in turn: the oldest request is answered.
void on_timing_answered(pa_stream*, int, void* userdata) {
  auto& asks = static_cast<Capture*>(userdata)->asks;
  if (!asks.empty()) asks.pop_front();
}

// Asks the server for the stream's timing now, once until it comes.
void ask_timing(Capture& capture) {
  if (capture.timing_asked || !capture.stream) return;
  if (pa_operation* operation = pa_stream_update_timing_info(capture.stream.get(), on_timing_answered, &capture)) {
    pa_operation_unref(operation);
    capture.timing_asked = true;
    capture.asked = Clock::now();
    capture.asks.push_back(*capture.asked);
  }
}

// A stream that has delivered nothing for a while is asked for its timing now and then: whether the
// server answers at once tells a server that stood still from a source that has nothing to give.
void ask_while_quiet(Capture& capture) {
  const Clock::time_point now = Clock::now();
  if (!capture.last_read || capture.paused || now - *capture.last_read <= kQuiet) return;
  if (!capture.asked || now - *capture.asked >= kQuiet) ask_timing(capture);
}

// The server's first measurement made during a quiet of a stream, or after it, tells how much of the
// stream's sound it kept meanwhile. A server that ran kept all of it, up to what a stream holds: the helper
// was held up, and the sound comes late but whole. One that kept far less was stopped itself, alone or
// with the whole machine (a laptop's lid closed): once it goes on it renders the time it missed at once,
// and none of that was recorded. Then the sound since the quiet is dropped and the stream made anew: its
// next sound goes where its time says, and the time between counts as lost. Measured as the server goes
// on, before it has rendered that time; once it has, it can no more be told from a helper held up, unless
// the server `stood_still`: it took over a second to answer the helper, which asked while it ran.
void weigh_quiet(Capture& capture, bool stood_still) {
  const pa_timing_info* timing = timing_of(capture);
  if (timing == nullptr || !capture.last_read || capture.paused || capture.made_up) return;
  const Capture::Quiet quiet = capture.waiting.value_or(Capture::Quiet{*capture.last_read, capture.taken_bytes, {}});
  const Clock::time_point measured = *capture.measured;
  if (measured < quiet.since + kQuiet || capture.weighed == quiet.since) return;
  capture.weighed = quiet.since;
  capture.waiting.reset();
  const auto kept = static_cast<double>(timing->write_index - static_cast<std::int64_t>(quiet.taken_bytes)) / capture.bytes_per_usec;
  const auto could_keep = std::min(measured - quiet.since, from_usec(static_cast<double>(kHoldUsec)));
  if (could_keep - from_usec(kept) <= kMadeUp && !stood_still) return;
  capture.pending.clear();
  capture.made_up = true;
  capture.on_stood_still();
}

// The server stood still, as another stream's measurement showed: a stream in a quiet, or whose sound
// after one waits to be weighed, lost the same time, whatever its own measurement says (one the server
// took after rendering the time it missed tells nothing).
void made_up_too(Capture& capture, Clock::time_point now) {
  if (capture.made_up || !capture.stream || !capture.last_read || capture.paused) return;
  if (!capture.waiting && now - *capture.last_read <= kQuiet) return;
  capture.pending.clear();
  capture.made_up = true;
}

// Hands the gathered samples on once the stream's timing tells when they were taken. Samples that wait
// too long for it (or `now`) go with their arrival as the time: taken just before they came.
void hand_over(Capture& capture, bool now = false) {
  if (capture.pending.empty()) return;
  // The sound after a quiet waits a while for the server's measurement that weighs it.
  if (capture.waiting && !now && Clock::now() - capture.waiting->ended < from_usec(kUntimedUsec)) {
    ask_timing(capture);
    return;
  }
  capture.waiting.reset();
  auto taken = taken_by_timing(capture);
  if (!taken && !now && capture.pending.size() < capture.most_untimed) {
    ask_timing(capture);
    return;
  }
  if (taken) {
    capture.running = true;
  } else {
    taken = Clock::now() - from_usec(static_cast<double>(capture.pending.size()) / capture.bytes_per_usec);
  }
  capture.samples.resize(capture.pending.size() / sizeof(std::int16_t));
  for (std::size_t i = 0; i < capture.samples.size(); ++i) {
    std::int16_t sample = 0;
    std::memcpy(&sample, capture.pending.data() + i * sizeof sample, sizeof sample);
    capture.samples[i] = static_cast<float>(sample) * capture.scale;
  }
  const audio::Buffer buffer{1, capture.samples.data(), capture.samples.size() * sizeof(float)};
  // Nothing was handed on from this stream yet: its first block.
  const bool anew = capture.taken_bytes == capture.pending.size();
  capture.block(audio::BufferList(&buffer, 1), backend::Taken{*taken, anew});
  capture.pending.clear();
}

void on_read(pa_stream* stream, size_t readable, void* userdata) {
  auto* capture = static_cast<Capture*>(userdata);
  const Clock::time_point now = Clock::now();
  if (capture->last_read && now - *capture->last_read > kQuiet) {
    capture->running = false;
    // A pause of the source is a quiet of its own: nothing was there to keep.
    if (!capture->paused && capture->weighed != capture->last_read) {
      capture->waiting = Capture::Quiet{*capture->last_read, capture->taken_bytes, now};
    }
  }
  capture->paused = false;
  capture->last_read = now;
  // Takes exactly what the server handed over rather than peeking once more to find the stream empty:
  // every libpulse call costs a system call of its own (its fork check), and this runs for every packet.
  while (readable > 0) {
    const void* data = nullptr;
    size_t bytes = 0;
    if (pa_stream_peek(stream, &data, &bytes) != 0 || bytes == 0) return;
    // Sound a stopped server made up is not kept. A gap in the stream comes with no data and is handed on
    // as silence.
    if (!capture->made_up && data == nullptr) {
      capture->pending.resize(capture->pending.size() + bytes);
    } else if (!capture->made_up) {
      const auto* first = static_cast<const std::byte*>(data);
      capture->pending.insert(capture->pending.end(), first, first + bytes);
    }
    capture->taken_bytes += bytes;
    pa_stream_drop(stream);
    readable -= std::min(bytes, readable);
  }
  if (capture->pending.size() >= capture->most_pending) hand_over(*capture);
}

// The source paused or went on: the timing measured before says nothing of what comes after.
void on_suspended(pa_stream*, void* userdata) {
  auto* capture = static_cast<Capture*>(userdata);
  capture->running = false;
  capture->paused = true;
  ask_timing(*capture);
}

// The stream's timing came. The server's timestamp is on the wall clock, which may be set back or forward
// at any time (a time sync, the user): the measurement is placed on the monotonic clock now, while it is
// milliseconds old, so that a step of the wall clock later in the meeting moves no sample. One that looks
// taken after it came was measured before the wall clock was set back: it counts as taken as it came.
void on_timing(pa_stream* stream, void* userdata) {
  auto* capture = static_cast<Capture*>(userdata);
  capture->timing_asked = false;
  const pa_timing_info* timing = pa_stream_get_timing_info(stream);
  if (timing == nullptr) {
    capture->measured.reset();
    return;
  }
  timeval wall{};
  gettimeofday(&wall, nullptr);
  const double age = static_cast<double>(pa_timeval_load(&wall)) - static_cast<double>(pa_timeval_load(&timing->timestamp));
  capture->measured = Clock::now() - from_usec(std::max(0.0, age));
  // The server answers in turn: one that answered anything over a second after the helper's oldest request
  // still unanswered did nothing meanwhile. A helper held up after asking reads a timely answer late.
  weigh_quiet(*capture, !capture->asks.empty() && *capture->measured - capture->asks.front() > kMadeUp);
}

// The keep-alive, written in a loop as the server asks for it.
struct Tone {
  StreamPtr stream;
  std::vector<float> samples;
  std::size_t next = 0;
  // Silence goes to whichever output is the default, as it changes; the tone to the output it was made for.
  bool silent = false;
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
  explicit Impl(std::string name) : app_name(std::move(name)) {
    tap.on_stood_still = mic_capture.on_stood_still = [this] { server_stood_still(); };
  }

  // Waits, with the loop locked, until an operation has ended; false when it did not complete.
  bool wait_for(pa_operation* operation) {
    if (operation == nullptr) return false;
    while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) loop->wait();
    const bool done = pa_operation_get_state(operation) == PA_OPERATION_DONE;
    pa_operation_unref(operation);
    return done;
  }

  // Connects to the server, with the loop locked; false when it cannot be reached.
  bool connect() {
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, app_name.c_str());
    context.reset(pa_context_new_with_proplist(loop->api(), app_name.c_str(), props));
    pa_proplist_free(props);
    if (!context) return false;
    pa_context_set_state_callback(context.get(), on_context_state, this);
    if (pa_context_connect(context.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return false;
    for (;;) {
      const pa_context_state_t state = pa_context_get_state(context.get());
      if (state == PA_CONTEXT_READY) return true;
      if (!PA_CONTEXT_IS_GOOD(state)) return false;
      loop->wait();
    }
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

  // Everything a list query answers, with the loop locked; none when the query fails.
  template <typename Desc, typename Info, typename Query>
  std::optional<std::vector<Desc>> list(Query query) {
    Answer<std::vector<Desc>> answer{loop.get(), std::vector<Desc>{}};
    if (!wait_for(query(context.get(), on_list<Desc, Info>, &answer))) return std::nullopt;
    return answer.found;
  }

  // The microphone asked for: the source of that name or, for choices saved as the web view listed them,
  // the first of that description. Never a monitor.
  std::optional<SourceDesc> asked_source(const std::string& asked) {
    if (auto named = source_info(asked); named && !named->is_monitor) return named;
    const auto sources = list<SourceDesc, pa_source_info>(pa_context_get_source_info_list);
    if (!sources) return std::nullopt;
    for (const auto& source : *sources) {
      if (!source.is_monitor && source.description == asked) return source;
    }
    return std::nullopt;
  }

  // The first source that is not a monitor, if any.
  std::optional<SourceDesc> first_mic() {
    const auto sources = list<SourceDesc, pa_source_info>(pa_context_get_source_info_list);
    if (!sources) return std::nullopt;
    const auto mic = std::ranges::find_if(*sources, [](const SourceDesc& source) { return !source.is_monitor; });
    return mic != sources->end() ? std::optional(*mic) : std::nullopt;
  }

  // The microphone to record now, remembered as the one recorded last: the one asked for while it is
  // there, else the default source unless it is a monitor, else the one recorded last while it is there,
  // else the first microphone listed, else none. A microphone plugged back may find a monitor still the
  // default: pipewire-pulse keeps one for seconds, at times until the default is chosen again. A monitor
  // as the default from the start (as for recording the screen with its sound) is no microphone: the
  // first one listed stands in, told as not the one chosen, until the default is a microphone.
  std::optional<backend::MicSource> wanted_mic(const ServerDesc& server, std::optional<SourceDesc>& source) {
    source = asked ? asked_source(*asked) : std::nullopt;
    const bool found = source.has_value();
    if (!source && !server.default_source.empty()) {
      source = source_info(server.default_source);
      if (source && source->is_monitor) source.reset();
      if (source) stand_in = false;
    }
    if (!source && !last_mic.empty()) source = source_info(last_mic);
    if (!source) {
      source = first_mic();
      stand_in = source.has_value();
    }
    if (!source) return std::nullopt;
    last_mic = source->name;
    return backend::MicSource{source->name, source->description, asked ? found : !stand_in};
  }

  // Opens a record stream on the source, with the loop locked. The stream may not be moved: the server
  // moves an orphaned stream to whatever source is the default, a monitor included, and a stream on the
  // old default to a device that becomes the new one, so each stream is made anew where it belongs
  // instead.
  bool open(Capture& capture, const SourceDesc& source, const char* name) {
    hand_over(capture, true);
    capture.stream.reset();
    capture.source = source.name;
    const pa_sample_spec spec{PA_SAMPLE_S16NE, capture.rate, 1};
    pa_channel_map mono{};
    pa_channel_map_init_mono(&mono);
    capture.stream.reset(pa_stream_new(context.get(), name, &spec, &mono));
    if (!capture.stream) return false;
    // The tap's blocks carry the sum of the output's channels, as the helper takes it.
    const auto channels = capture.summed ? std::max<std::uint8_t>(source.spec.channels, 1) : 1;
    capture.scale = static_cast<float>(channels) / 32768.0f;
    capture.bytes_per_usec = static_cast<double>(pa_bytes_per_second(&spec)) / PA_USEC_PER_SEC;
    static_cast<StreamState&>(capture) = {};
    capture.most_pending = pa_usec_to_bytes(kFragmentUsec, &spec);
    capture.most_untimed = pa_usec_to_bytes(kUntimedUsec, &spec);
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(pa_usec_to_bytes(kHoldUsec, &spec));
    attr.tlength = attr.prebuf = attr.minreq = static_cast<std::uint32_t>(-1);
    attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(kFragmentUsec, &spec));
    pa_stream_set_state_callback(capture.stream.get(), on_stream_state, this);
    pa_stream_set_read_callback(capture.stream.get(), on_read, &capture);
    pa_stream_set_suspended_callback(capture.stream.get(), on_suspended, &capture);
    pa_stream_set_latency_update_callback(capture.stream.get(), on_timing, &capture);
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE |
                                                      PA_STREAM_AUTO_TIMING_UPDATE);
    return pa_stream_connect_record(capture.stream.get(), source.name.c_str(), &attr, flags) == 0;
  }

  void close(Capture& capture) {
    hand_over(capture, true);
    capture.stream.reset();
    capture.source.clear();
  }

  bool open_tap() { return open(tap, tapped, "Computer sound"); }

  bool wait_ready(Capture& capture) {
    const LoopLock lock(loop.get());
    for (;;) {
      if (!capture.stream) return false;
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

  void start_tone() {
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, sink.spec.rate, sink.spec.channels};
    tone.stream.reset(pa_stream_new(context.get(), tone.silent ? "Keep-alive" : "Keep-alive tone", &spec, &sink.map));
    if (!tone.stream) return;
    pa_stream_set_write_callback(tone.stream.get(), on_write, &tone);
    pa_stream_connect_playback(tone.stream.get(), tone.silent ? nullptr : sink.name.c_str(), nullptr, PA_STREAM_NOFLAGS,
                               nullptr, nullptr);
  }

  // Subscribes to the server's change notices, with the loop locked.
  bool subscribe() {
    pa_context_set_subscribe_callback(context.get(), on_event, this);
    const auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_SOURCE |
                                                          PA_SUBSCRIPTION_MASK_SINK_INPUT |
                                                          PA_SUBSCRIPTION_MASK_SOURCE_OUTPUT);
    pa_operation* operation = pa_context_subscribe(context.get(), mask, nullptr, nullptr);
    if (operation == nullptr) return false;
    pa_operation_unref(operation);
    return true;
  }

  // Starts the watch thread and the server's change notices once, for whichever listener comes first.
  void start_watching() {
    if (watcher.joinable()) return;
    {
      const LoopLock lock(loop.get());
      if (!subscribe()) return;
    }
    watcher = std::jthread([this](std::stop_token stop) { watch(stop); });
  }

  // On the loop's thread: note what changed for the watch thread.
  void notice_that(bool Impl::* changed) {
    const std::lock_guard guard(notice_lock);
    this->*changed = true;
    notice.notify_one();
  }

  static void on_context_state(pa_context* context, void* userdata) {
    auto* self = static_cast<Impl*>(userdata);
    self->loop->signal();
    const pa_context_state_t state = pa_context_get_state(context);
    if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) self->notice_that(&Impl::server_lost);
  }

  static void on_stream_state(pa_stream* stream, void* userdata) {
    auto* self = static_cast<Impl*>(userdata);
    self->loop->signal();
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if (state == PA_STREAM_READY) self->record_at_full_volume(stream);
    if (!PA_STREAM_IS_GOOD(state)) self->notice_that(&Impl::devices_changed);
  }

  // A desktop's sound server gives each new record stream the volume and mute last set in a mixer on any
  // record stream of the application (PulseAudio's stream-restore, wireplumber's restore-stream): one of
  // the helper's streams turned down once would silence both sides of every meeting after, and nothing
  // would tell. Each stream records what its device hears, whatever the server remembered: one found
  // turned down or muted is set back, and one at full volume is left alone (on PipeWire a volume set
  // on a running stream may cost it some of its sound).
  void record_at_full_volume(pa_stream* stream) {
    if (pa_operation* operation =
            pa_context_get_source_output_info(context.get(), pa_stream_get_index(stream), on_recording_volume, nullptr)) {
      pa_operation_unref(operation);
    }
  }

  static void on_recording_volume(pa_context* context, const pa_source_output_info* info, int eol, void*) {
    if (eol != 0 || info == nullptr) return;
    pa_operation* unmuting = info->mute != 0 ? pa_context_set_source_output_mute(context, info->index, 0, nullptr, nullptr) : nullptr;
    pa_operation* raising = nullptr;
    if (info->has_volume != 0 && info->volume_writable != 0 && !pa_cvolume_is_norm(&info->volume)) {
      pa_cvolume full{};
      pa_cvolume_set(&full, info->volume.channels, PA_VOLUME_NORM);
      raising = pa_context_set_source_output_volume(context, info->index, &full, nullptr, nullptr);
    }
    for (pa_operation* operation : {unmuting, raising}) {
      if (operation != nullptr) pa_operation_unref(operation);
    }
  }

  static void on_event(pa_context*, pa_subscription_event_type_t type, std::uint32_t index, void* userdata) {
    auto* self = static_cast<Impl*>(userdata);
    const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    // Which outputs are recorded depends on who plays into them and on who records their monitors: a
    // module's stream on a monitor (a virtual microphone made from it) may come a while after the module's
    // own source.
    if (facility == PA_SUBSCRIPTION_EVENT_SINK_INPUT ||
        (facility == PA_SUBSCRIPTION_EVENT_SOURCE_OUTPUT && kind != PA_SUBSCRIPTION_EVENT_CHANGE)) {
      self->notice_that(&Impl::players_changed);
    } else if (facility == PA_SUBSCRIPTION_EVENT_SERVER || (facility == PA_SUBSCRIPTION_EVENT_SOURCE && kind != PA_SUBSCRIPTION_EVENT_CHANGE)) {
      self->notice_that(&Impl::devices_changed);
    } else if (facility == PA_SUBSCRIPTION_EVENT_SOURCE && index == self->tapped.index) {
      self->notice_that(&Impl::tapped_changed);
    } else if (facility == PA_SUBSCRIPTION_EVENT_SOURCE && self->mic && index == self->mic->index) {
      self->notice_that(&Impl::mic_changed);
    }
  }

  // The watch thread: looks up what changed and tells the listeners, without the loop locked.
  void watch(const std::stop_token& stop) {
    pthread_setname_np(pthread_self(), "zemly.meeting.d");
    for (;;) {
      bool lost = false;
      bool devices = false;
      bool source = false;
      bool microphone = false;
      bool players = false;
      {
        std::unique_lock lock(notice_lock);
        notice.wait(lock, stop, [this] { return server_lost || devices_changed || tapped_changed || mic_changed || players_changed; });
        if (stop.stop_requested()) return;
        lost = std::exchange(server_lost, false);
        devices = std::exchange(devices_changed, false);
        source = std::exchange(tapped_changed, false);
        microphone = std::exchange(mic_changed, false);
        players = std::exchange(players_changed, false);
      }
      if (lost && !reconnect(stop)) return;
      if (devices || lost) check_devices();
      if (devices || lost || players) check_other_outputs();
      if (lost) restart_tone_and_tell_back();
      if (source) check_tap_rate();
      if (microphone) check_mic_mute();
    }
  }

  // The server went away: says so, then connects again as soon as it is back and records on. False when
  // asked to stop meanwhile.
  bool reconnect(const std::stop_token& stop) {
    tell(on_server, false);
    for (;;) {
      {
        const LoopLock lock(loop.get());
        close(tap);
        close(mic_capture);
        close_other_outputs();
        tone.stream.reset();
        tapped.index = PA_INVALID_INDEX;
        if (connect() && subscribe()) break;
        context.reset();
      }
      std::unique_lock lock(notice_lock);
      notice.wait_for(lock, stop, kReconnectEvery, [] { return false; });
      if (stop.stop_requested()) return false;
    }
    // Notices of the attempts that failed are old news.
    const std::lock_guard guard(notice_lock);
    server_lost = false;
    return true;
  }

  void restart_tone_and_tell_back() {
    {
      const LoopLock lock(loop.get());
      if (!tone.samples.empty()) start_tone();
    }
    tell(on_server, true);
  }

  template <typename Handler, typename... Args>
  void tell(const Handler& handler_of, Args&&... args) {
    std::remove_cvref_t<Handler> handler;
    {
      const LoopLock lock(loop.get());
      handler = handler_of;
    }
    if (handler) handler(std::forward<Args>(args)...);
  }

  // Puts each stream where it belongs after any change of devices: the tap on the default sink's
  // monitor, the microphone's stream on the microphone wanted now.
  void check_devices() {
    std::optional<backend::OutputChange> output;
    std::optional<std::optional<backend::MicSource>> recorded;
    std::optional<bool> muted;
    {
      const LoopLock lock(loop.get());
      const auto server = server_info();
      if (!server) return;
      bool made_anew = false;
      if (server->default_sink != default_sink || !alive(tap) || tap.made_up) {
        output = retap(*server);
        made_anew = true;
      }
      if (want_mic) {
        std::optional<SourceDesc> source;
        auto wanted = wanted_mic(*server, source);
        if (!alive(mic_capture) || mic_capture.made_up || !source || source->name != mic_capture.source) {
          if (source) {
            open(mic_capture, *source, "Microphone");
            made_anew = true;
          } else {
            close(mic_capture);
          }
          // Against what was told, not the microphone before: with none between (the muted one unplugged,
          // another plugged in), the one recorded now may be muted or not.
          if (source && source->muted != muted_told) muted = muted_told = source->muted;
          mic = source;
        }
        // Told also when only whether it is the one chosen changed: a microphone standing in for a monitor
        // as the default input becomes the chosen one once it is made the default, with its stream as it was.
        if (mic_source != wanted) recorded = mic_source = wanted;
      }
      // pipewire-pulse holds a record stream's sound back while the connection has a message waiting to
      // go out, and the keep-alive's requests, on every cycle of its output, go out just before the sound
      // of a record stream made after it: the computer's sound came in bursts seconds late, and was lost.
      // The keep-alive is made after the record streams, as at the start.
      if (made_anew && tone.stream) start_tone();
    }
    if (output) tell(on_output, *output);
    if (recorded) tell(on_mic, *recorded);
    if (muted) tell(on_mute, *muted);
  }

  // Makes the tap anew on the default sink's monitor, with the loop locked; the change to tell when the
  // default sink is another one.
  std::optional<backend::OutputChange> retap(const ServerDesc& server) {
    const bool moved = server.default_sink != default_sink;
    default_sink = server.default_sink;
    close(tap);
    tapped.index = PA_INVALID_INDEX;
    const auto now = default_sink.empty() ? std::nullopt : sink_info(default_sink);
    if (now && !now->monitor.empty()) {
      if (const auto monitor = source_info(now->monitor)) {
        tapped = *monitor;
        open_tap();
      }
    }
    if (!moved) return std::nullopt;
    backend::OutputChange change;
    if (!default_sink.empty()) change.output = backend::OutputDevice{default_sink, now ? now->spec.rate : backend::kFallbackRate};
    change.tap_rate = tapped.index != PA_INVALID_INDEX ? tapped.spec.rate : backend::kFallbackRate;
    return change;
  }

  // Records the outputs in use besides the default one (see outputs_to_record), and only those.
  void check_other_outputs() {
    const LoopLock lock(loop.get());
    if (!others_block) return;
    const auto players = list<StreamDesc, pa_sink_input_info>(pa_context_get_sink_input_info_list);
    const auto recorders = list<StreamDesc, pa_source_output_info>(pa_context_get_source_output_info_list);
    const auto sinks = list<SinkDesc, pa_sink_info>(pa_context_get_sink_info_list);
    if (!players || !recorders || !sinks) return;
    const auto recorded =
        outputs_to_record(*players, *recorders, *sinks, pa_context_get_index(context.get()), default_sink);
    std::map<std::uint32_t, const SinkDesc*> wanted;
    for (const auto& sink : *sinks) {
      if (recorded.contains(sink.index)) wanted[sink.index] = &sink;
    }
    for (auto other = others.begin(); other != others.end();) {
      if (wanted.contains(other->first) && alive(other->second) && !other->second.made_up) {
        ++other;
      } else {
        close(other->second);
        other = others.erase(other);
      }
    }
    for (const auto& [output, sink] : wanted) {
      if (others.contains(output)) continue;
      const auto monitor = source_info(sink->monitor);
      if (!monitor) continue;
      Capture& capture = others[output];
      capture.summed = true;
      capture.rate = tap.rate;
      capture.on_stood_still = [this] { server_stood_still(); };
      capture.block = [block = others_block, index = output](audio::BufferList buffers, backend::Taken taken) {
        block(index, buffers, taken);
      };
      if (!open(capture, *monitor, "Computer sound")) others.erase(output);
    }
  }

  // With the loop locked: the tap, the other outputs' streams, then the microphone's.
  template <typename Act>
  void each_capture(const Act& act) {
    act(tap);
    for (auto& [index, other] : others) act(other);
    act(mic_capture);
  }

  // One stream's sound was found made up: the server stood still for every stream it had. Each made up
  // is made anew.
  void server_stood_still() {
    const Clock::time_point now = Clock::now();
    each_capture([now](Capture& capture) { made_up_too(capture, now); });
    notice_that(&Impl::devices_changed);
  }

  // With the loop locked.
  void close_other_outputs() {
    for (auto& [index, capture] : others) close(capture);
    others.clear();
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
      mic->muted = muted_told = muted = now->muted;
      handler = on_mute;
    }
    if (handler) handler(muted);
  }

  std::string app_name;
  std::unique_ptr<sound_loop::SoundLoop> loop;
  std::unique_ptr<pa_context, UnrefContext> context;
  SinkDesc sink;                // the default sink at start-up: the keep-alive tone plays there
  SourceDesc tapped;            // the monitor the tap records; index PA_INVALID_INDEX while there is none
  std::string default_sink;     // the default sink last seen
  bool want_mic = false;
  std::optional<std::string> asked;           // the microphone asked for
  std::optional<SourceDesc> mic;              // the microphone recorded
  bool muted_told = false;                    // the microphone's mute as last told (none told: not muted)
  std::string last_mic;                       // the microphone recorded last, also once it is gone
  bool stand_in = false;  // it stands in for a default source that is a monitor
  std::optional<backend::MicSource> mic_source;  // the same, as told
  Capture tap;
  std::map<std::uint32_t, Capture> others;  // the other sinks in use, by index
  backend::OutputBlock others_block;        // guarded by the loop lock; none until they are asked for
  Capture mic_capture;
  Tone tone;

  std::function<void(const backend::OutputChange&)> on_output;          // guarded by the loop lock
  std::function<void(double)> on_rate;                                  // guarded by the loop lock
  std::function<void(bool)> on_mute;                                    // guarded by the loop lock
  std::function<void(const std::optional<backend::MicSource>&)> on_mic;  // guarded by the loop lock
  std::function<void(bool)> on_server;                                  // guarded by the loop lock
  std::mutex notice_lock;
  std::condition_variable_any notice;
  bool server_lost = false;      // guarded by notice_lock
  bool devices_changed = false;  // guarded by notice_lock
  bool tapped_changed = false;   // guarded by notice_lock
  bool mic_changed = false;      // guarded by notice_lock
  bool players_changed = false;  // guarded by notice_lock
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
  // Before the loop sleeps, every packet it took in since it last slept has arrived: hand their samples on
  // in one block, the computer's sound first so that the microphone's block finds it in the sound buffer.
  // A stream quiet meanwhile is asked for its timing.
  d.loop->start("zemly.meeting.i", kGatherUsec, [&d] {
    d.each_capture([](Capture& capture) { hand_over(capture); });
    d.each_capture(ask_while_quiet);
  });

  const LoopLock lock(d.loop.get());
  if (!d.connect()) return false;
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
  d.tap.summed = true;
  d.tap.rate = monitor->spec.rate;
  return true;
}

double PulseBackend::tap_rate() { return impl_->tap.rate; }

std::optional<double> PulseBackend::find_mic(const std::optional<std::string>& uid) {
  Impl& d = *impl_;
  const LoopLock lock(d.loop.get());
  d.want_mic = true;
  d.asked = uid;
  const auto server = d.server_info();
  if (!server) return std::nullopt;
  d.mic_source = d.wanted_mic(*server, d.mic);
  if (!d.mic) return std::nullopt;
  d.mic_capture.rate = d.mic->spec.rate;
  return d.mic->spec.rate;
}

bool PulseBackend::create_tap_io(backend::IoBlock block) {
  Impl& d = *impl_;
  const LoopLock lock(d.loop.get());
  d.tap.block = std::move(block);
  return d.open_tap();
}

bool PulseBackend::start_tap() { return impl_->wait_ready(impl_->tap); }

void PulseBackend::tap_other_outputs(backend::OutputBlock block) {
  {
    const LoopLock lock(impl_->loop.get());
    impl_->others_block = std::move(block);
  }
  // Listens first, so that a player that comes meanwhile is not missed.
  impl_->start_watching();
  impl_->check_other_outputs();
}

bool PulseBackend::create_mic_io(backend::IoBlock block) {
  Impl& d = *impl_;
  const LoopLock lock(d.loop.get());
  d.mic_capture.block = std::move(block);
  return d.open(d.mic_capture, *d.mic, "Microphone");
}

bool PulseBackend::start_mic() { return impl_->wait_ready(impl_->mic_capture); }

void PulseBackend::start_keep_alive(backend::KeepAlive kind) {
  Impl& d = *impl_;
  const LoopLock lock(d.loop.get());
  d.tone.silent = kind == backend::KeepAlive::Silence;
  d.tone.samples = keep_alive::tone(d.sink.spec.rate, d.sink.spec.channels);
  if (d.tone.silent) std::ranges::fill(d.tone.samples, 0.0f);
  if (!d.tone.samples.empty()) d.start_tone();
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
    muted = impl_->muted_told = impl_->mic && impl_->mic->muted;
  }
  // A microphone muted before the capture began is told at once.
  if (muted) handler(true);
  impl_->start_watching();
}

void PulseBackend::watch_mic(std::function<void(const std::optional<backend::MicSource>&)> handler) {
  std::optional<backend::MicSource> now;
  {
    const LoopLock lock(impl_->loop.get());
    impl_->on_mic = handler;
    now = impl_->mic_source;
  }
  handler(now);
  impl_->start_watching();
}

void PulseBackend::watch_server(std::function<void(bool)> handler) {
  {
    const LoopLock lock(impl_->loop.get());
    impl_->on_server = std::move(handler);
  }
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
    d.on_mic = nullptr;
    d.on_server = nullptr;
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

void PulseBackend::stop_tap() {
  Impl& d = *impl_;
  d.stop(d.tap);
  if (!d.loop) return;
  const LoopLock lock(d.loop.get());
  d.others_block = nullptr;
  // Their streams end with them, and what they gathered is never handed on.
  d.others.clear();
}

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
    d.others.clear();
    d.tone.stream.reset();
    d.context.reset();
  }
  d.loop.reset();
}

}  // namespace capture_helper::pulse_backend
