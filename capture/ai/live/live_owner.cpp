#include "capture/ai/live/live_owner.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <optional>
#include <stop_token>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>

namespace ai::live_owner {
namespace {

using namespace std::chrono_literals;
using live::LiveEvent;
using live::NotTranscribed;
using live::ParcelQueue;
using live_machine::Actions;
using live_machine::Ms;
namespace action = live_machine::action;

constexpr std::chrono::milliseconds kTick = 1s;
constexpr std::chrono::milliseconds kRotationClose = 1s;  // longest wait for awaited finals before a rotation
constexpr std::chrono::milliseconds kStopClose = 1500ms;  // the same at the stop
constexpr std::chrono::milliseconds kRestartDrain = 5s;    // a session the watchdog restarted may still deliver this long
constexpr double kStarvedAudioMs = 30000.0;                // this much audio without a text is starved
constexpr std::size_t kSamplesPerMs = 16;                  // parcels are 16 kHz
constexpr std::chrono::milliseconds kLateAnswer = 10s;     // a commit this long without its final is held up

// A connect task that ends without its answer counts as a failed connect with this text.
constexpr char kConnectLost[] = "the connect ended without an answer";

struct Side {
  Side(live::Leg leg, std::string lang, live_machine::Policy policy)
      : leg(leg), lang(std::move(lang)), machine(policy) {}

  struct CloseAt {
    TimePoint at;
    bool by_stop = false;
  };
  // A commit still without its final: when it went out, and how much sound of the session it took.
  struct Commit {
    TimePoint at;
    std::uint64_t upto = 0;
  };

  // A session the watchdog restarted, kept beside the next one for the finals it still owes.
  struct Draining {
    live_io::Io io;
    std::deque<Commit> commits;
    std::uint64_t sent = 0;
    std::uint64_t answered = 0;
    TimePoint until;
  };

  live::Leg leg;
  std::string lang;
  live_machine::Machine machine;
  std::optional<live_io::Io> io;
  std::optional<Draining> draining;
  std::optional<std::string> notice;  // shown instead of the lost-connection text while set
  std::optional<CloseAt> close_at;
  std::optional<TimePoint> reconnect_at;
  std::uint32_t awaiting = 0;  // commits sent on this session still without a final text
  std::size_t dropped = 0;     // samples the hold dropped since audio last went out
  // Samples that never reached the transcript while the connection was gone: dropped by the hold,
  // still waiting at the end, or sent on a session that never answered for them.
  std::uint64_t lost = 0;
  std::uint64_t held_up = 0;   // samples a full parcel queue dropped: more came at once than it holds
  std::uint64_t sent = 0;      // samples sent on this session
  std::uint64_t answered = 0;  // of them, those the vendor has answered for
  std::deque<Commit> commits;  // the commits of this session still without their final
  bool late = false;              // the oldest commit waited kLateAnswer: captions are held up
  std::uint32_t late_captions = 0;
  std::chrono::milliseconds longest_late{0};
  bool connecting = false;
  bool degraded_shown = false;
};

template <class T>
bool holds(const Actions& actions) {
  return std::any_of(actions.begin(), actions.end(), [](const auto& a) { return std::holds_alternative<T>(a); });
}

class Owner {
 public:
  Owner(Setup setup, live::OwnerEnd end)
      : vendor_(std::move(setup.vendor)),
        dial_(std::move(setup.dial)),
        tokens_(std::move(setup.tokens)),
        emit_(std::move(setup.emit)),
        trace_(std::move(setup.trace)),
        clock_(std::move(setup.clock)),
        io_limits_(setup.io_limits),
        end_(std::move(end)),
        start_(clock_->now()),
        next_tick_(start_) {
    for (LegRequest& leg : setup.legs) sides_.emplace_back(leg.leg, std::move(leg.lang), vendor_.policy);
  }

  void run(std::vector<live_socket::Opened> opened) {
    for (std::size_t i = 0; i < opened.size() && i < sides_.size(); ++i) adopt(i, std::move(opened[i]));
    for (;;) {
      run_due();
      for (std::size_t i = 0; i < sides_.size(); ++i) {
        note_dropped(i);
        pump(i);
      }
      if (stopping_ && std::none_of(sides_.begin(), sides_.end(), [](const Side& s) { return s.io || s.draining; })) {
        finish();
        return;
      }
      TimePoint deadline = std::min(next_deadline().value_or(TimePoint::max()), next_tick_);
      live_io::EventQueue::Batch batch = clock_->wait(end_.inbox, deadline);
      if (clock_->now() >= next_tick_) {
        on_tick();
        next_tick_ = std::max(next_tick_ + kTick, clock_->now());
      }
      for (live_io::Ev& event : batch.events) on_event(std::move(event));
    }
  }

 private:
  Ms now_ms() const {
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(clock_->now() - start_).count();
    return elapsed > 0 ? static_cast<Ms>(elapsed) : 0;
  }

  static double seconds(std::uint64_t samples) { return static_cast<double>(samples) / (kSamplesPerMs * 1000.0); }

  void trace(const Side& side, const std::string& text) const { trace_(std::string(live::name(side.leg)) + ": " + text); }

  void emit(const Side& side, LiveEvent::Kind kind, std::string text) const {
    emit_->emit(LiveEvent{side.leg, kind, std::move(text)});
  }

  void adopt(std::size_t i, live_socket::Opened opened) {
    Side& side = sides_[i];
    auto [id, actions] = side.machine.connected(now_ms());
    spawn_io(i, id, std::move(opened));
    trace(side, "session " + std::to_string(id) + " open");
    act(i, actions);
  }

  void spawn_io(std::size_t i, std::uint64_t session, live_socket::Opened opened) {
    Side& side = sides_[i];
    side.awaiting = 0;
    side.commits.clear();
    side.sent = side.answered = 0;
    side.late = false;
    side.io.reset();
    side.io.emplace(live_io::Io::spawn(vendor_.parse, i, session, std::move(opened), end_.inbox, io_limits_));
  }

  // Offers the frame to the session's queue without waiting.
  bool send(Side& side, std::uint64_t session, std::string frame) {
    if (!side.io || side.io->session() != session) return false;
    return side.io->try_send(std::move(frame));
  }

  // Moves queued audio to the session while two places are free (one stays for a commit or clear).
  // A rotation's or restart's close sends no audio: it waits for the next session. The stop's close
  // still sends it.
  void pump(std::size_t i) {
    Side& side = sides_[i];
    for (;;) {
      if (!sends(side) || side.io->room() < 2) return;
      std::optional<live::Parcel> parcel = (*end_.queues)[live::index(side.leg)].pop();
      if (!parcel) return;
      std::uint64_t session = side.io->session();
      Ms now = now_ms();  // the time the parcel goes out, read before anyone can see it on the wire
      side.io->try_send(vendor_.audio_frame(*parcel));
      side.sent += parcel->size();
      if (side.dropped != 0) sound_flows(side);
      act(i, side.machine.audio(session, now, *parcel));
      settle(side);
    }
  }

  static bool sends(const Side& side) { return side.io && !(side.close_at && !side.close_at->by_stop); }

  // All the sound sent is answered for when no commit waits for its final and no speech waits for a
  // commit: what went out since held no words to answer.
  static void settle(Side& side) {
    if (side.commits.empty() && !side.machine.pending()) side.answered = side.sent;
  }

  // The session ends: sound sent on it that the vendor never answered for never reached the
  // transcript, however long ago it went out.
  void count_unanswered(Side& side) {
    const std::uint64_t unanswered = side.sent - side.answered;
    side.sent = side.answered = 0;
    if (unanswered == 0) return;
    side.lost += unanswered;
    trace(side, "session " + std::to_string(side.io->session()) + ": " + std::to_string(unanswered / kSamplesPerMs) +
                    " ms of sound sent were never answered");
  }

  // While no session takes the sound the side keeps its last 10 s; what came before was dropped, and
  // while it is the side shows as degraded (with the reason it shows for a lost session): the
  // captions miss that stretch. A queue that overflowed had more come at once than it holds, as
  // after a page was held up: the connection is not to blame for that.
  void note_dropped(std::size_t i) {
    Side& side = sides_[i];
    ParcelQueue& queue = (*end_.queues)[live::index(side.leg)];
    note_overflow(side, queue);
    std::size_t samples = sends(side) ? 0 : queue.trim(ParcelQueue::kHold);
    if (samples == 0) return;
    if (side.dropped == 0) {
      trace(side, "sound waited longer than 10 s: dropping the oldest");
      if (!side.degraded_shown) {
        side.degraded_shown = true;
        emit(side, LiveEvent::Kind::Degraded, side.notice.value_or(vendor_.lost_text));
      }
    }
    side.dropped += samples;
    side.lost += samples;
  }

  void note_overflow(Side& side, ParcelQueue& queue) {
    std::size_t samples = queue.take_overflowed();
    if (samples == 0) return;
    side.held_up += samples;
    trace(side, "more sound came at once than the queue holds: dropped " + std::to_string(samples / kSamplesPerMs) + " ms");
  }

  // Audio goes out again: tells how much was dropped, and that the side recovered unless it is still
  // degraded for another reason.
  void sound_flows(Side& side) {
    trace_dropped(side);
    show_recovered(side);
  }

  // Tells the UI the side recovered when it was shown degraded and nothing keeps it so any more: its
  // machine has a session, no sound is dropped and no caption is held up.
  void show_recovered(Side& side) {
    if (!side.degraded_shown || side.machine.degraded() || side.dropped != 0 || side.late) return;
    side.degraded_shown = false;
    emit(side, LiveEvent::Kind::Recovered, "");
  }

  // A final came: it answers the oldest commit. One that waited kLateAnswer or more is counted; the
  // side is no longer held up once its oldest commit left is younger than that.
  void answered(Side& side, TimePoint now) {
    if (!side.commits.empty()) {
      const Side::Commit commit = side.commits.front();
      side.commits.pop_front();
      side.answered = std::max(side.answered, commit.upto);
      settle(side);
      auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(now - commit.at);
      if (waited >= kLateAnswer) {
        ++side.late_captions;
        side.longest_late = std::max(side.longest_late, waited);
        trace(side, "caption came " + std::to_string(waited.count()) + " ms after its commit");
      }
    }
    if (side.late && (side.commits.empty() || now - side.commits.front().at < kLateAnswer)) {
      side.late = false;
      trace(side, "captions caught up");
      show_recovered(side);
    }
  }

  // The vendor holds up a commit's final: the captions of that speech come late, out of their order.
  void check_held_up(Side& side, TimePoint now) {
    if (!side.io || side.late || side.commits.empty() || now - side.commits.front().at < kLateAnswer) return;
    side.late = true;
    auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(now - side.commits.front().at);
    trace(side, "captions held up: no final for " + std::to_string(waited.count()) + " ms after a commit");
    if (side.degraded_shown) return;
    side.degraded_shown = true;
    emit(side, LiveEvent::Kind::Degraded, vendor_.late_text);
  }

  void trace_dropped(Side& side) {
    trace(side, "dropped " + std::to_string(side.dropped / kSamplesPerMs) + " ms of sound");
    side.dropped = 0;
  }

  // A watchdog restart: the session may only be stalled, and deliver the finals it owes once its
  // connection moves again. It is kept beside the next session for kRestartDrain, its finals shown,
  // while the sound goes to the next session from now on, so nothing is transcribed twice.
  void restart_session(std::size_t i, std::uint64_t session, TimePoint now) {
    Side& side = sides_[i];
    if (!side.io || side.io->session() != session) return;
    end_draining(side);
    side.draining.emplace(Side::Draining{std::move(*side.io), std::move(side.commits), side.sent, side.answered, now + kRestartDrain});
    side.io.reset();
    side.commits.clear();
    side.sent = side.answered = 0;
    side.awaiting = 0;
    side.close_at.reset();
    trace(side, "session " + std::to_string(session) + " kept for its late finals");
    act(i, side.machine.session_ended(session, now_ms(), live_machine::End::Clean));
  }

  // A final of the restarted session answers its oldest commit and is shown like any other.
  void drained(Side& side, const live_io::Incoming& incoming) {
    if (incoming.kind != live_io::Incoming::Kind::Final) return;
    Side::Draining& old = *side.draining;
    if (!old.commits.empty()) {
      old.answered = std::max(old.answered, old.commits.front().upto);
      old.commits.pop_front();
    }
    if (!incoming.text.empty()) emit(side, LiveEvent::Kind::Final, incoming.text);
  }

  // The restarted session's time is up, or it ended: sound sent on it whose final never came was not
  // transcribed.
  void end_draining(Side& side) {
    if (!side.draining) return;
    Side::Draining& old = *side.draining;
    if (old.commits.empty()) old.answered = old.sent;
    const std::uint64_t unanswered = old.sent - old.answered;
    side.lost += unanswered;
    std::string line = "session " + std::to_string(old.io.session()) + " closed after the restart";
    if (unanswered != 0) line += ": " + std::to_string(unanswered / kSamplesPerMs) + " ms of sound sent were never answered";
    trace(side, line);
    side.draining.reset();
  }

  void close_for(std::size_t i, std::uint64_t session, TimePoint now) {
    Side& side = sides_[i];
    if (!side.io || side.io->session() != session) return;
    if (side.awaiting == 0) {
      close_session(i);
    } else {
      side.close_at = Side::CloseAt{now + kRotationClose, false};
    }
  }

  // Every action of one step takes the time the step began: a test that sees a trace line and then
  // moves its clock must not move the deadlines the step still sets.
  void act(std::size_t i, const Actions& actions) {
    Side& side = sides_[i];
    const TimePoint now = clock_->now();
    for (const live_machine::Action& a : actions) {
      std::visit(
          [&](const auto& x) {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, action::Flush>) {
              if (send(side, x.session, vendor_.flush_frame())) {
                ++side.awaiting;
                side.commits.push_back({now, side.sent});
              }
              trace(side, "flush (" + std::string(live_machine::name(x.reason)) + ")");
            } else if constexpr (std::is_same_v<T, action::Rotate>) {
              trace(side, "rotation (" + std::string(live_machine::name(x.reason)) + ")");
              close_for(i, x.session, now);
            } else if constexpr (std::is_same_v<T, action::Restart>) {
              trace(side, "restart: no message for " + std::to_string(x.quiet) + " ms, speech " +
                              std::to_string(x.speech_ago) + " ms ago");
              restart_session(i, x.session, now);
            } else if constexpr (std::is_same_v<T, action::HoldRestart>) {
              trace(side, "restart held back by the other side's text: no message for " + std::to_string(x.quiet) +
                              " ms, speech " + std::to_string(x.speech_ago) + " ms ago");
            } else if constexpr (std::is_same_v<T, action::Reconnect>) {
              trace(side, "reconnect in " + std::to_string(x.delay) + " ms");
              side.reconnect_at = now + std::chrono::milliseconds(x.delay);
            } else if constexpr (std::is_same_v<T, action::Degraded>) {
              side.degraded_shown = true;
              emit(side, LiveEvent::Kind::Degraded, side.notice.value_or(vendor_.lost_text));
            } else if constexpr (std::is_same_v<T, action::Recovered>) {
              side.degraded_shown = false;
              emit(side, LiveEvent::Kind::Recovered, "");
            } else if constexpr (std::is_same_v<T, action::Paused>) {
              trace(side, "captions paused until the connection is back");
              side.degraded_shown = true;
              emit(side, LiveEvent::Kind::Degraded, vendor_.paused_text);
            } else if constexpr (std::is_same_v<T, action::Clear>) {
              if (vendor_.clear_frame != nullptr) {
                send(side, x.session, vendor_.clear_frame());
                trace(side, "discard");
              }
            }
            // Discard is handled where a connection is adopted.
          },
          a);
    }
  }

  void close_session(std::size_t i) {
    Side& side = sides_[i];
    if (!side.io) return;
    std::uint64_t session = side.io->session();
    count_unanswered(side);
    // Dropping the Io ends the read thread without an event; the write thread sends what is queued,
    // then the close frame.
    side.io.reset();
    side.close_at.reset();
    trace(side, "session " + std::to_string(session) + " closed");
    act(i, side.machine.session_ended(session, now_ms(), live_machine::End::Clean));
  }

  void on_event(live_io::Ev event) {
    std::visit([this](auto& e) { handle(e); }, event);
  }

  void handle(live_io::Connect& connect) {
    Side& side = sides_[connect.side];
    const Ms now = now_ms();
    side.connecting = false;
    if (auto* error = std::get_if<AiError>(&connect.result)) {
      connect_error(connect.side, error->message(),
                    live_vendor::needs_sign_in(*error) || live_vendor::refuses_credentials(*error));
      return;
    }
    auto [id, actions] = side.machine.connected(now);
    if (holds<action::Discard>(actions)) {
      // The connection is dropped with the event, which closes it.
      trace(side, "session " + std::to_string(id) + " opened when it must not: closed");
      return;
    }
    side.notice.reset();
    spawn_io(connect.side, id, std::move(std::get<live_socket::Opened>(connect.result)));
    trace(side, "session " + std::to_string(id) + " open");
    act(connect.side, actions);
    show_recovered(side);  // held-up captions of a session rotated away no longer count
    network_back(connect.side);
  }

  // A connect went through: the network is back, and a side still waiting out its back-off after
  // the connects that failed during the outage need not wait any longer.
  void network_back(std::size_t connected) {
    for (std::size_t i = 0; i < sides_.size(); ++i) {
      if (i == connected) continue;
      Actions actions = sides_[i].machine.network_back(sides_[i].connecting);
      if (!actions.empty()) trace(sides_[i], "the network is back");
      act(i, actions);
    }
  }

  // A connect task that ended without its answer would leave the side connecting for good, with no
  // further connect started; it counts as a failed connect instead.
  void handle(live_io::ConnectLost& lost) {
    sides_[lost.side].connecting = false;
    connect_error(lost.side, kConnectLost, false);
  }

  void connect_error(std::size_t i, const std::string& message, bool sign_in) {
    Side& side = sides_[i];
    if (stopping_) {
      trace(side, "connect ended by the stop: " + message);
    } else if (sign_in) {
      trace(side, "waiting for the sign-in: " + message);
      side.notice = message;
      Actions actions = side.machine.wait_for_sign_in();
      act(i, actions);
      // The UI shows the new reason even when the side already showed it lost the connection.
      if (!holds<action::Degraded>(actions) && side.degraded_shown) emit(side, LiveEvent::Kind::Degraded, message);
    } else {
      trace(side, "connect failed: " + message);
      act(i, side.machine.connect_failed());
    }
  }

  void handle(live_io::Message& message) {
    Side& side = sides_[message.side];
    if (side.draining && side.draining->io.session() == message.session) {
      drained(side, message.incoming);
      return;
    }
    if (!side.io || side.io->session() != message.session) return;
    const Ms now = now_ms();
    using Kind = live_io::Incoming::Kind;
    const live_io::Incoming& incoming = message.incoming;
    bool has_text = !incoming.text.empty();
    bool close_after = false;
    if (incoming.kind == Kind::Interim && has_text) emit(side, LiveEvent::Kind::Interim, incoming.text);
    if (incoming.kind == Kind::Final) answered(side, clock_->now());
    if (incoming.kind == Kind::Final && has_text) {
      emit(side, LiveEvent::Kind::Final, incoming.text);
      close_after = side.awaiting < 2 && side.close_at.has_value();
      if (side.awaiting > 0) --side.awaiting;
    }
    live_machine::Heard heard{live_machine::MessageClass::Other, has_text};
    if (incoming.kind == Kind::Interim) heard.kind = live_machine::MessageClass::Interim;
    if (incoming.kind == Kind::Final) heard.kind = live_machine::MessageClass::Final;
    if (incoming.kind == Kind::GoAway) heard.kind = live_machine::MessageClass::GoAway;
    act(message.side, side.machine.message(message.session, now, heard));
    if (close_after && side.close_at && side.io && side.io->session() == message.session) close_session(message.side);
  }

  void handle(live_io::Ended& ended) {
    Side& side = sides_[ended.side];
    if (side.draining && side.draining->io.session() == ended.session) {
      end_draining(side);
      return;
    }
    if (!side.io || side.io->session() != ended.session) return;
    count_unanswered(side);
    side.io.reset();
    side.close_at.reset();
    Actions actions = side.machine.session_ended(ended.session, now_ms(), ended.end);
    trace(side, "session " + std::to_string(ended.session) + " ended (" + std::string(live_machine::name(ended.end)) + ")");
    act(ended.side, actions);
  }

  void handle(live_io::Control& control) {
    if (control.kind == live_io::Control::Kind::Stop) {
      begin_stop();
    } else {
      on_signed_in();
    }
  }

  void on_tick() {
    for (Side& side : sides_) check_held_up(side, clock_->now());
    for (std::size_t i = 0; i < sides_.size(); ++i) {
      std::optional<Ms> other;
      for (std::size_t j = 0; j < sides_.size(); ++j) {
        if (j != i) {
          other = sides_[j].machine.last_text();
          break;
        }
      }
      act(i, sides_[i].machine.tick(now_ms(), other));
    }
  }

  void on_signed_in() {
    for (std::size_t i = 0; i < sides_.size(); ++i) {
      Actions actions = sides_[i].machine.sign_in_back();
      if (!actions.empty()) trace(sides_[i], "the sign-in is back");
      act(i, actions);
    }
  }

  void run_due() {
    TimePoint now = clock_->now();
    for (std::size_t i = 0; i < sides_.size(); ++i) {
      Side& side = sides_[i];
      if (side.close_at && now >= side.close_at->at) close_session(i);
      if (side.draining && now >= side.draining->until) end_draining(side);
      if (stopping_) {
        side.reconnect_at.reset();
      } else if (side.reconnect_at && now >= *side.reconnect_at && !side.connecting) {
        side.reconnect_at.reset();
        // A due reconnect is dropped while a session is open.
        if (!side.io) start_connect(i);
      }
    }
  }

  std::optional<TimePoint> next_deadline() const {
    std::optional<TimePoint> next;
    auto consider = [&next](TimePoint at) { next = next ? std::min(*next, at) : at; };
    for (const Side& side : sides_) {
      if (side.close_at) consider(side.close_at->at);
      if (side.draining) consider(side.draining->until);
      if (!stopping_ && side.reconnect_at && !side.connecting) consider(*side.reconnect_at);
    }
    return next;
  }

  // The connect runs on a thread of its own and reports on the inbox; the stop aborts it, and after
  // the owner has ended its answer is dropped with the closed inbox, which closes an opened connection.
  void start_connect(std::size_t i) {
    Side& side = sides_[i];
    side.connecting = true;
    try {
      std::thread([open = vendor_.open, dial = dial_, tokens = tokens_, lang = side.lang, inbox = end_.inbox, i,
                   stop = connects_stop_.get_token()] {
        try {
          inbox->send(live_io::Connect{i, open(*dial, *tokens, lang, stop)});
        } catch (...) {
          inbox->send(live_io::ConnectLost{i});
        }
      }).detach();
    } catch (const std::system_error&) {
      live_io::ConnectLost lost{i};
      handle(lost);
    }
  }

  void begin_stop() {
    if (stopping_) return;
    stopping_ = true;
    connects_stop_.request_stop();  // connects under way end: no upgrade with the bearer token after the stop
    const TimePoint now = clock_->now();
    for (std::size_t i = 0; i < sides_.size(); ++i) {
      Side& side = sides_[i];
      side.reconnect_at.reset();
      if (side.draining) side.draining->until = std::min(side.draining->until, now + kStopClose);
      pump(i);
      act(i, side.machine.halt());
      trace(side, "stop");
      if (side.io && !side.close_at) {
        if (side.awaiting != 0) {
          side.close_at = Side::CloseAt{now + kStopClose, true};
        } else {
          close_session(i);
        }
      }
    }
  }

  void finish() {
    NotTranscribed tally;
    for (Side& side : sides_) {
      ParcelQueue& queue = (*end_.queues)[live::index(side.leg)];
      note_overflow(side, queue);
      if (side.dropped != 0) trace_dropped(side);
      while (std::optional<live::Parcel> left = queue.pop()) side.lost += left->size();
      if (side.lost != 0) trace(side, "not transcribed: " + std::to_string(side.lost / kSamplesPerMs) + " ms of sound");
      tally.push_back({side.leg, seconds(side.lost), side.late_captions,
                        static_cast<double>(side.longest_late.count()) / 1000.0, seconds(side.held_up)});
    }
    for (const Side& side : sides_) {
      const live_machine::Machine& m = side.machine;
      char audio[32];
      std::snprintf(audio, sizeof audio, "%.0f", m.total_audio_ms());
      bool starved = m.total_audio_ms() >= kStarvedAudioMs && m.texts() == 0;
      trace(side, std::string("closed: audio ") + audio + " ms, " + std::to_string(m.texts()) + " transcripts, starved " +
                      (starved ? "true" : "false") + ", clean " + (m.degraded() ? "false" : "true"));
      emit(side, LiveEvent::Kind::Closed, "");
    }
    end_.inbox->close();
    end_.ended.set_value(std::move(tally));
  }

  live_vendor::Vendor vendor_;
  std::shared_ptr<live_socket::Dial> dial_;
  std::shared_ptr<login::access::Broker> tokens_;
  std::shared_ptr<live::Emit> emit_;
  live::Tracer trace_;
  std::shared_ptr<Clock> clock_;
  live_io::Limits io_limits_;
  live::OwnerEnd end_;
  TimePoint start_;
  TimePoint next_tick_;
  std::vector<Side> sides_;
  bool stopping_ = false;
  std::stop_source connects_stop_;  // requested by the stop; every connect task holds its token
};

}  // namespace

void spawn(Setup setup, live::OwnerEnd end, std::vector<live_socket::Opened> opened) {
  auto owner = std::make_unique<Owner>(std::move(setup), std::move(end));
  std::thread([owner = std::move(owner), opened = std::move(opened)]() mutable { owner->run(std::move(opened)); })
      .detach();
}

}  // namespace ai::live_owner
