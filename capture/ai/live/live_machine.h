#pragma once

// Every decision of live transcription for one side of a meeting: when speech is committed, when
// idle audio is cleared, when a session is rotated or restarted by the watchdog, how reconnects
// back off, and when the UI hears that the side is degraded, paused or has recovered. Pure: no I/O, no clock. The owner feeds it events with the time (milliseconds since the
// owner started) and carries out the returned actions in order.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace ai::live_machine {

using Ms = std::uint64_t;

enum class End { Clean, Failed };
enum class FlushReason { Silence, Backstop, Rotation, GoAway, Watchdog, Stop };
enum class RotateReason { Timer, GoAway };
std::string_view name(End end);
std::string_view name(FlushReason reason);
std::string_view name(RotateReason reason);

struct Policy {
  std::optional<Ms> clear_after_ms;  // idle silence after which the vendor clears its buffer
  Ms rotate_after_ms = 0;            // session age at which the session is rotated
  bool watch_from_speech = false;    // the watchdog counts quiet from the first speech after a message
};
inline constexpr Policy kAzurePolicy{10000, 3300000, true};
inline constexpr Policy kGooglePolicy{std::nullopt, 510000, false};

// Reconnect delays by attempt index. A side never gives up on a connection that cannot be made: past
// the table it keeps trying at the last delay for as long as the meeting runs.
inline constexpr Ms kBackoff[] = {0, 1000, 2000, 4000, 8000};

namespace action {
struct Flush {
  FlushReason reason;
  std::uint64_t session;
  bool operator==(const Flush&) const = default;
};
struct Rotate {
  RotateReason reason;
  std::uint64_t session;
  bool operator==(const Rotate&) const = default;
};
struct Restart {
  std::uint64_t session;
  Ms quiet;
  Ms speech_ago;
  bool operator==(const Restart&) const = default;
};
struct HoldRestart {
  Ms quiet;
  Ms speech_ago;
  bool operator==(const HoldRestart&) const = default;
};
struct Discard {
  std::uint64_t session;
  bool operator==(const Discard&) const = default;
};
struct Reconnect {
  Ms delay;
  bool operator==(const Reconnect&) const = default;
};
struct Degraded {
  bool operator==(const Degraded&) const = default;
};
struct Recovered {
  bool operator==(const Recovered&) const = default;
};
// A reconnect failed too: captions stay paused until a connection is made.
struct Paused {
  bool operator==(const Paused&) const = default;
};
struct Clear {
  std::uint64_t session;
  bool operator==(const Clear&) const = default;
};
}  // namespace action

using Action = std::variant<action::Flush, action::Rotate, action::Restart, action::HoldRestart, action::Discard,
                            action::Reconnect, action::Degraded, action::Recovered, action::Paused, action::Clear>;
using Actions = std::vector<Action>;

// A parsed vendor message as the machine sees it.
enum class MessageClass { Interim, Final, GoAway, Other };
struct Heard {
  MessageClass kind = MessageClass::Other;
  bool has_text = false;
};

struct Phase {
  enum class Kind { Connecting, Live, Closing };
  Kind kind = Kind::Connecting;
  End closing = End::Clean;  // Closing only: Clean for a rotation, Failed for a watchdog restart
  bool operator==(const Phase&) const = default;
};

class Machine {
 public:
  explicit Machine(Policy policy) : policy_(policy) {}

  // One parcel of 16 kHz mono samples just sent on `session`.
  Actions audio(std::uint64_t session, Ms now, std::span<const std::int16_t> samples);
  Actions message(std::uint64_t session, Ms now, Heard heard);
  // A connection is open and ready: its new id, and the actions.
  std::pair<std::uint64_t, Actions> connected(Ms now);
  // A connect failed for a reason other than the sign-in or credentials refused (see wait_for_sign_in).
  Actions connect_failed();
  Actions session_ended(std::uint64_t session, Ms now, End end);
  // Once a second; `other_last_text` is the other side's last text, absent without another side.
  Actions tick(Ms now, std::optional<Ms> other_last_text);
  Actions halt();
  // A connect was refused because the user must sign in again or the credentials are not accepted:
  // no reconnect until sign_in_back.
  Actions wait_for_sign_in();
  Actions sign_in_back();
  // The network is back (another side's connect succeeded): a side waiting out its back-off tries
  // at once; one whose connect is under way tries again at once should that connect fail.
  Actions network_back(bool connect_under_way);

  Phase phase() const { return phase_; }
  std::uint64_t current_session() const { return current_; }
  std::optional<Ms> last_text() const { return last_text_; }
  double total_audio_ms() const { return total_audio_; }
  std::uint64_t texts() const { return texts_; }
  // Speech was heard that no commit has taken yet.
  bool pending() const { return pending_; }
  bool degraded() const { return degraded_; }
  bool waiting_for_sign_in() const { return waiting_for_sign_in_; }

 private:
  void begin_death(Actions& actions);
  // Flushes pending speech and closes the session for a rotation (cleanly) or a watchdog restart.
  void rotate(Actions& actions, FlushReason flush, RotateReason reason);
  void restart(Actions& actions, Ms quiet, Ms speech_ago);
  // Clears pending speech and its counters; true when there was any.
  bool take_pending();

  Policy policy_;
  std::uint64_t current_ = 0;
  std::uint64_t last_issued_ = 0;
  Ms session_start_ = 0;
  Ms last_message_ = 0;
  std::optional<Ms> last_speech_;
  std::optional<Ms> first_speech_after_message_;
  std::optional<Ms> last_text_;
  bool session_carried_text_ = false;  // the current session brought a text
  bool pending_ = false;
  double quiet_ = 0;
  double since_flush_ = 0;
  double idle_silence_ = 0;
  std::uint64_t attempts_ = 0;
  std::uint64_t extra_tries_ = 0;
  bool failing_ = false;
  bool degraded_ = false;
  bool paused_ = false;  // the UI was told that captions are paused in this back-off
  bool retry_at_once_ = false;  // the network came back while a connect was under way
  bool waiting_for_sign_in_ = false;
  bool stopping_ = false;
  double total_audio_ = 0;
  std::uint64_t texts_ = 0;
  Phase phase_;
};

}  // namespace ai::live_machine
