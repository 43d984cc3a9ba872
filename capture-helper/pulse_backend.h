#pragma once

#include <memory>
#include <string>

#include "capture-helper/backend.h"

// The sound backend on PulseAudio (also served by PipeWire). The tap is a record stream on the default
// sink's monitor with the sink's own channels, so the helper sums, scales and converts the samples
// itself; when the default sink changes, or the monitor goes, the stream is made anew on the default
// sink's monitor. Other sinks that something plays into are recorded too, each by its own stream, made
// and closed as sink-inputs, and the streams recording monitors, come and go. The microphone's stream is likewise made anew on the microphone wanted whenever
// sources come and go, and both are made anew when the server is back after it went away.
namespace capture_helper::pulse_backend {

class PulseBackend final : public backend::AudioBackend {
 public:
  // `app_name` names the client to the sound server. The server is libpulse's usual choice
  // ($PULSE_SERVER, then the user's own); none is ever spawned.
  explicit PulseBackend(std::string app_name);
  ~PulseBackend() override;
  PulseBackend(const PulseBackend&) = delete;
  PulseBackend& operator=(const PulseBackend&) = delete;

  // Fails when the server cannot be reached or has no default sink.
  bool create_tap() override;
  // Fails when the monitor of the default sink cannot be read or its stream cannot be made.
  bool create_aggregate() override;
  double tap_rate() override;
  // The source named `uid`, else the first whose description it is (as settings saved earlier name it),
  // else the default source unless it is a monitor.
  std::optional<double> find_mic(const std::optional<std::string>& uid) override;
  bool create_tap_io(backend::IoBlock block) override;
  bool start_tap() override;
  // A record stream on the monitor of each sink, other than the default, with sink-inputs of other
  // clients than this one, at the tap's rate.
  void tap_other_outputs(backend::OutputBlock block) override;
  bool create_mic_io(backend::IoBlock block) override;
  bool start_mic() override;
  void start_keep_alive(backend::KeepAlive kind) override;
  void watch_default_output(std::function<void(const backend::OutputChange&)> handler) override;
  void watch_tap_rate(std::function<void(double)> handler) override;
  // The microphone source's mute flag: the sound system's own mute, which its streams hear as silence.
  void watch_mic_mute(std::function<void(bool)> handler) override;
  // The microphone asked for while it is there, else the default source unless it is a monitor, else the
  // one recorded last while it is there.
  void watch_mic(std::function<void(const std::optional<backend::MicSource>&)> handler) override;
  // The server's connection ending; a new one made as soon as the server answers again.
  void watch_server(std::function<void(bool)> handler) override;
  void remove_listeners() override;
  void stop_mic() override;
  void stop_tap() override;
  void stop_keep_alive() override;
  void destroy() override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace capture_helper::pulse_backend
