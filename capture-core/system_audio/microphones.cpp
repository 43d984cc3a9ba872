/*
 * Asks the PulseAudio server for its sources and returns those that are not monitors of an output.
 * Each call makes its own connection and blocks while it turns the main loop by hand, first until
 * the context is ready, then until the listing ends. The source callback runs inside those turns
 * on the calling thread, so it fills the caller's vector without a lock.
 */
#include "capture-core/system_audio/microphones.h"

#include <pulse/pulseaudio.h>

#include <memory>

namespace capture_core::system_audio {
namespace {

struct LoopFree {
  void operator()(pa_mainloop* loop) const { pa_mainloop_free(loop); }
};
struct ContextEnd {
  void operator()(pa_context* context) const {
    pa_context_disconnect(context);
    pa_context_unref(context);
  }
};
struct OperationUnref {
  void operator()(pa_operation* operation) const { pa_operation_unref(operation); }
};

common::Err<std::string> pulse_error(pa_context* context) {
  return common::err(std::string("pulse: ") + pa_strerror(pa_context_errno(context)));
}

// Runs once per source, then once more with `eol` set and no info to mark the end. A source with a
// missing or empty description is listed under its name in both fields.
void on_source(pa_context*, const pa_source_info* info, int eol, void* data) {
  if (eol != 0 || info == nullptr || info->monitor_of_sink != PA_INVALID_INDEX || info->name == nullptr) return;
  const std::string description = info->description != nullptr && *info->description != '\0' ? info->description : info->name;
  static_cast<std::vector<Microphone>*>(data)->push_back({info->name, description});
}

}  // namespace

common::Result<std::vector<Microphone>> list_microphones() {
  std::unique_ptr<pa_mainloop, LoopFree> loop(pa_mainloop_new());
  if (!loop) return common::err("pulse: no main loop");
  // Declared after the loop so that it is destroyed before it: the context uses the loop's API
  // until it is disconnected.
  std::unique_ptr<pa_context, ContextEnd> context(pa_context_new(pa_mainloop_get_api(loop.get()), "Zemly microphones"));
  if (!context) return common::err("pulse: no context");
  // With no server running this fails rather than starting one.
  if (pa_context_connect(context.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return pulse_error(context.get());
  for (;;) {
    const pa_context_state_t state = pa_context_get_state(context.get());
    if (state == PA_CONTEXT_READY) break;
    if (!PA_CONTEXT_IS_GOOD(state)) return pulse_error(context.get());
    if (pa_mainloop_iterate(loop.get(), 1, nullptr) < 0) return common::err("pulse: the main loop failed");
  }
  std::vector<Microphone> microphones;
  std::unique_ptr<pa_operation, OperationUnref> listing(pa_context_get_source_info_list(context.get(), &on_source, &microphones));
  if (!listing) return pulse_error(context.get());
  while (pa_operation_get_state(listing.get()) == PA_OPERATION_RUNNING) {
    if (pa_mainloop_iterate(loop.get(), 1, nullptr) < 0) return common::err("pulse: the main loop failed");
  }
  // A connection lost midway cancels the operation, so a partial list is not returned as complete.
  if (pa_operation_get_state(listing.get()) != PA_OPERATION_DONE) return pulse_error(context.get());
  return microphones;
}

}  // namespace capture_core::system_audio
