#include "capture-helper/helper.h"

namespace capture_helper::helper {

Helper::Helper(backend::AudioBackend& backend, events::EventWriter& events, PcmSink pcm)
    : backend_(backend), events_(events), pcm_(std::move(pcm)) {}

Helper::~Helper() = default;

std::optional<std::string_view> Helper::start(const options::Options& options) {
  auto fail = [this](std::string_view reason) {
    events_.emit(events::error(reason));
    return std::optional(reason);
  };
  include_mic_ = options.include_mic;
  sides_ = options.sides && include_mic_;

  if (!backend_.create_tap()) return fail("create-tap");
  if (!backend_.create_aggregate()) return fail("create-aggregate");
  // Every mixed sample is taken to be at this rate: the microphone's with a microphone, else the tap's.
  master_rate_ = backend_.tap_rate();
  if (include_mic_) {
    const auto mic_rate = backend_.find_mic(options.mic_device_uid);
    if (!mic_rate) return fail("no-mic");
    master_rate_ = *mic_rate;
  }
  converter_ = converter::Converter::create(master_rate_);
  if (!converter_) return fail("converter");
  if (sides_) {
    tap_converter_ = converter::Converter::create(backend_.tap_rate());
    if (!tap_converter_) return fail("converter");
    limiter_.emplace(backend_.tap_rate());
    timeline_ = std::make_unique<timeline::Timeline>(
        [this](std::span<const std::int16_t> frames) { pcm_(frames); },
        [this](timeline::Side side, std::size_t samples) { events_.emit(events::gap(side, samples)); });
  }
  if (const auto reason = start_streams()) return fail(*reason);
  // Mixed, the computer's sound is quiet beside the microphone and the tone keeps the output running.
  // Apart, it would be heard in the computer's side: silence keeps it running instead. A recording of its
  // monitor alone does not keep every output running: a combined output renders nothing while nothing
  // plays into it, and the computer's side would be filled with silence counted as lost.
  if (include_mic_) backend_.start_keep_alive(sides_ ? backend::KeepAlive::Silence : backend::KeepAlive::Tone);

  events_.emit(events::started());
  watch();
  level_timer_ = std::make_unique<level_timer::LevelTimer>(kLevelPeriod, [this] {
    events::LevelsLine buffer;
    events_.emit_line(events::levels_line(level_.take(), buffer));
    // A side whose sound stopped coming is filled even while the other's blocks do not come either.
    if (timeline_) timeline_->tick(timeline::Clock::now());
  });
  return std::nullopt;
}

std::optional<std::string_view> Helper::start_streams() {
  // With a microphone the tap only fills the sound buffer and the microphone's blocks drive the mix.
  backend::IoBlock tap_block = [this](audio::BufferList buffers, backend::Taken) { on_tap_only(buffers); };
  if (include_mic_) {
    tap_block = [this](audio::BufferList buffers, backend::Taken) { on_tap_for_mix(buffers); };
  }
  if (sides_) {
    tap_block = [this](audio::BufferList buffers, backend::Taken taken) {
      auto mono = audio::sum_mono(buffers);
      limiter_->raise(mono);
      on_side(timeline::Side::Them, mono, taken);
    };
  }
  tap_io_ = backend_.create_tap_io(std::move(tap_block));
  if (!tap_io_) return "create-tap-ioproc";
  if (!backend_.start_tap()) return "start-tap";
  if (!include_mic_) return std::nullopt;

  backend::IoBlock mic_block = [this](audio::BufferList buffers, backend::Taken) { on_mic(buffers); };
  if (sides_) {
    mic_block = [this](audio::BufferList buffers, backend::Taken taken) {
      on_side(timeline::Side::You, audio::mean_mono(buffers), taken);
    };
  }
  mic_io_ = backend_.create_mic_io(std::move(mic_block));
  if (!mic_io_) return "create-mic-ioproc";
  if (!backend_.start_mic()) return "start-mic";
  // Apart, the computer's side is what every output plays, not only the default one. Only now: following
  // the outputs starts watching the devices, which may make the microphone's stream anew.
  if (sides_) {
    backend_.tap_other_outputs([this](std::uint32_t output, audio::BufferList buffers, backend::Taken taken) {
      on_other_output(output, buffers, taken);
    });
  }
  return std::nullopt;
}

void Helper::watch() {
  backend_.watch_default_output([this](const backend::OutputChange& change) {
    events_.emit(events::device_changed(change, master_rate_));
  });
  backend_.watch_tap_rate([this](double tap_rate) { events_.emit(events::rate_changed(tap_rate, master_rate_)); });
  if (sides_) backend_.watch_mic_mute([this](bool muted) { events_.emit(events::mic_muted(muted)); });
  if (include_mic_) {
    backend_.watch_mic([this](const std::optional<backend::MicSource>& mic) { events_.emit(events::mic(mic)); });
  }
  backend_.watch_server([this](bool connected) { events_.emit(connected ? events::server_back() : events::server_lost()); });
}

void Helper::on_tap_only(audio::BufferList buffers) {
  auto mono = audio::sum_mono(buffers);
  if (mono.empty()) return;
  audio::apply_gain(mono);
  emit_mono(mono);
}

void Helper::on_tap_for_mix(audio::BufferList buffers) {
  const auto mono = audio::sum_mono(buffers);
  if (!mono.empty()) ring_.push(mono);
}

void Helper::on_mic(audio::BufferList buffers) {
  const auto mic = audio::sum_mono(buffers);
  if (mic.empty()) return;
  const auto sound = ring_.drain(mic.size());
  emit_mono(audio::mix(mic, sound));
}

void Helper::on_other_output(std::uint32_t output, audio::BufferList buffers, backend::Taken taken) {
  auto other = other_outputs_.find(output);
  if (other == other_outputs_.end()) {
    auto converter = converter::Converter::create(backend_.tap_rate());
    if (!converter) return;
    other = other_outputs_.emplace(output, OtherOutput{std::move(*converter), audio::Limiter(backend_.tap_rate())}).first;
  }
  auto mono = audio::sum_mono(buffers);
  if (mono.empty()) return;
  other->second.limiter.raise(mono);
  level_.raise(audio::peak_of(mono));
  const auto pcm = other->second.converter.convert(mono);
  if (pcm && !pcm->empty()) timeline_->mix(output, *pcm, taken.at, timeline::Clock::now(), taken.anew);
}

void Helper::emit_mono(std::span<const float> samples) {
  if (samples.empty()) return;
  level_.raise(audio::peak_of(samples));
  const auto pcm = converter_->convert(samples);
  if (pcm && !pcm->empty()) pcm_(*pcm);
}

void Helper::on_side(timeline::Side side, std::span<const float> samples, backend::Taken taken) {
  if (samples.empty()) return;
  level_.raise(audio::peak_of(samples));
  auto& converter = side == timeline::Side::Them ? *tap_converter_ : *converter_;
  const auto pcm = converter.convert(samples);
  if (pcm && !pcm->empty()) timeline_->push(side, *pcm, taken.at, timeline::Clock::now(), taken.anew);
}

bool Helper::teardown() {
  {
    const std::lock_guard guard(teardown_lock_);
    if (torn_down_) return false;
    torn_down_ = true;
  }
  level_timer_.reset();
  backend_.remove_listeners();
  if (mic_io_) backend_.stop_mic();
  if (tap_io_) backend_.stop_tap();
  if (timeline_) timeline_->finish();
  backend_.stop_keep_alive();
  backend_.destroy();
  events_.emit(events::stopped());
  return true;
}

}  // namespace capture_helper::helper
