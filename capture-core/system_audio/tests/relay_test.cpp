// The bridge's relay and the helper's stop sequence, with small shell scripts in the helper's place.
#include "capture-core/system_audio/relay.h"
#include "capture-core/system_audio/state.h"

#include "testing/support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <csignal>
#include <condition_variable>
#include <fstream>
#include <thread>

namespace capture_core::system_audio {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using sidecar::CancelToken;

// What one connection delivered, with waits for it.
class Received {
 public:
  // The callbacks come from two threads, the relay's and the helper's error reader, so both lock.
  // They hold `this`, so this object must outlive the relay call.
  RelaySinks sinks() {
    return {[this](std::string chunk) {
              std::lock_guard lock(mutex_);
              chunks_.push_back(std::move(chunk));
              changed_.notify_all();
            },
            [this](const std::string& line) {
              std::lock_guard lock(mutex_);
              lines_.push_back(line);
              changed_.notify_all();
            }};
  }
  bool wait_for_bytes(std::size_t count) {
    std::unique_lock lock(mutex_);
    // False after 20 s without them. The sum runs over all chunks, so it does not matter how the
    // pipe cut the helper's output.
    return changed_.wait_for(lock, 20s, [&] { return bytes_locked() >= count; });
  }
  // Compares whole chunks: the text must come as a chunk of its own. Silence for a gap does not
  // get in the way, as it goes out in separate chunks before it.
  bool wait_for_chunk(const std::string& chunk) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 20s, [&] { return std::find(chunks_.begin(), chunks_.end(), chunk) != chunks_.end(); });
  }
  std::vector<std::string> chunks() const {
    std::lock_guard lock(mutex_);
    return chunks_;
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // Every chunk's bytes, in order.
  std::string joined() const {
    std::lock_guard lock(mutex_);
    std::string all;
    for (const auto& chunk : chunks_) all += chunk;
    return all;
  }
  std::size_t bytes() const {
    std::lock_guard lock(mutex_);
    return bytes_locked();
  }

 private:
  // The caller holds mutex_. The mutex is not recursive, so the wait's predicate must use this and
  // not bytes().
  std::size_t bytes_locked() const {
    std::size_t total = 0;
    for (const auto& chunk : chunks_) total += chunk.size();
    return total;
  }
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> chunks_;
  std::vector<std::string> lines_;
};

// A connection run on a thread of its own, as the application runs it off its event loop.
struct Connection {
  // Token and path are captured by value for the thread. The quotes in the microphone's name make
  // the options line prove its escaping.
  Connection(std::shared_ptr<CancelToken> token, std::filesystem::path helper)
      : thread([this, token, helper] { status = relay(token, helper, options_line("Desk \"mic\""), received.sinks()); }) {}
  // Only waits, without cancelling: by then the test has cancelled the token or the helper ends
  // for good by itself. Destroying a thread that is still joinable would end the process.
  ~Connection() {
    if (thread.joinable()) thread.join();
  }
  // `received` and `status` are declared before `thread` because members are built in this order,
  // and the thread uses both as soon as it starts.
  Received received;
  // Set when relay returns; read it only after joining the thread.
  std::optional<int> status;
  std::thread thread;
};

class Bridge : public ::testing::Test {
 protected:
  // Some scripts never read their options, so the write to them can meet a closed pipe; that must
  // be an error, not the end of the test process.
  void SetUp() override { std::signal(SIGPIPE, SIG_IGN); }

  std::filesystem::path script(const std::string& name, const std::string& body) {
    const auto path = folder_ / name;
    // The temporary stream closes at the end of this statement, so the script is complete and no
    // longer open for writing when it is run; Linux refuses to execute a file that is.
    std::ofstream(path) << "#!/bin/sh\n" << body;
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
  }
  // A file that does not exist reads as an empty string.
  std::string read(const std::string& name) {
    std::ifstream file(folder_ / name);
    return {std::istreambuf_iterator<char>(file), {}};
  }
  std::string dir() const { return folder_.path().string(); }

  zemly::testing::TempDir folder_{"zemly-bridge"};
};

TEST_F(Bridge, RelaysThePcmInOrderInWholeFramesAndOnlyTheStatusLinesWorthPassingOn) {
  // The sound is cut off the frame boundaries: 3, 7, 8 and 12 bytes have been written after each
  // piece, so the incomplete frames at 3 and 7 must be held back until their rest comes. `cat`
  // keeps the script alive until its input ends, which is how it is asked to stop.
  const auto helper = script("helper", "read -r options\n"
                                       "printf '%s\\n' \"$options\" > " + dir() + "/options\n"
                                       "printf '{\"event\":\"started\"}\\n' >&2\n"
                                       "printf '{\"event\":\"levels\",\"mic\":0.1}\\n' >&2\n"
                                       "printf '   \\n\\n' >&2\n"
                                       "printf '{\"event\":\"before\"}\\r\\n' >&2\n"
                                       "printf 'ABC'; sleep 0.2; printf 'DEFG'; sleep 0.2; printf 'H'; sleep 0.2; printf 'IJKL'\n"
                                       "cat > /dev/null\n"
                                       "exit 0\n");
  auto token = std::make_shared<CancelToken>();
  Connection connection(token, helper);
  ASSERT_TRUE(connection.received.wait_for_bytes(12));
  token->cancel();
  connection.thread.join();

  std::string all;
  for (const auto& chunk : connection.received.chunks()) {
    EXPECT_EQ(chunk.size() % kFrameBytes, 0u) << chunk;
    all += chunk;
  }
  EXPECT_EQ(all, "ABCDEFGHIJKL");
  EXPECT_EQ(connection.received.chunks().back(), "");  // the end
  // The levels line and the blank ones are left out, and "before" has lost its carriage return.
  EXPECT_EQ(connection.received.lines(),
            (std::vector<std::string>{R"({"event":"started"})", R"({"event":"before"})",
                                      R"({"event":"relayed","bytes":12,"droppedBytes":0})"}));
  // The keys keep the order in which options_line adds them; the line feed is the script's own.
  EXPECT_EQ(read("options"), "{\"includeMic\":true,\"sides\":true,\"micDeviceUID\":\"Desk \\\"mic\\\"\"}\n");
  // Without a name the key is left out, which leaves the helper with the default microphone.
  EXPECT_EQ(options_line(std::nullopt), R"({"includeMic":true,"sides":true})");
  EXPECT_EQ(connection.status, std::optional<int>(0));
}

TEST_F(Bridge, StatusLinesStopAtOneThatIsNotUtf8AndALastLineNeedsNoLineFeed) {
  const struct {
    const char* what;
    // Raw strings, so the backslashes reach the shell's printf, which makes line feeds of \n and
    // of \377 the byte 0xFF, which UTF-8 never contains.
    std::string errors;  // what the helper writes on its error stream
    std::vector<std::string> lines;
  } cases[] = {
      {"not UTF-8", R"({"event":"started"}\nnot \377 utf-8\n{"event":"after"}\n)", {R"({"event":"started"})"}},
      {"no line feed at the end", R"({"event":"started"}\n{"event":"stopped"})",
       {R"({"event":"started"})", R"({"event":"stopped"})"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto helper = script(c.what, "read -r options\nprintf '" + c.errors + "' >&2\nprintf 'ABCD'\ncat > /dev/null\n");
    auto token = std::make_shared<CancelToken>();
    Connection connection(token, helper);
    // The script writes its status text before any sound, and chunks are whole frames, so waiting
    // for two bytes waits for all four of "ABCD".
    ASSERT_TRUE(connection.received.wait_for_bytes(2));
    token->cancel();
    connection.thread.join();  // the helper and both of its readers have ended
    auto lines = c.lines;
    // The bridge's own count still comes after the helper's lines have stopped at a bad one.
    lines.push_back(R"({"event":"relayed","bytes":4,"droppedBytes":0})");
    EXPECT_EQ(connection.received.lines(), lines);
  }
}

TEST_F(Bridge, AMissingHelperGivesOneSpawnFailure) {
  auto token = std::make_shared<CancelToken>();
  Connection connection(token, folder_ / "no-such-helper");
  connection.thread.join();
  // When the first start fails, relay returns before its closing count and the empty end chunk, so
  // this line is all that the sinks get.
  EXPECT_EQ(connection.received.lines(), std::vector<std::string>{kSpawnFailed});
  EXPECT_EQ(connection.received.bytes(), 0u);
  EXPECT_EQ(connection.status, std::nullopt);
}

TEST_F(Bridge, AHelperThatIgnoresItsEndOfInputIsSignalledThenKilled) {
  struct Case {
    const char* name;
    const char* trap;
    // The least time from the cancel to the end. The script that exits on SIGTERM still needs 1 s,
    // as the signal follows a wait for it to end by itself; the one that ignores SIGTERM lasts 1.5
    // s, until it is killed, and a signal leaves no exit status.
    Clock::duration at_least;
    std::optional<int> status;
  };
  const Case cases[] = {
      {"ends on SIGTERM", "trap 'exit 3' TERM\n", 1s, 3},
      {"ignores SIGTERM", "trap '' TERM\n", 1500ms, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Never reads its input, so the end of it goes unnoticed. The sleeps are short because a shell
    // runs its trap only once the command in the foreground has ended.
    const auto helper = script(c.name, std::string(c.trap) + "printf 'wxyz'\nwhile :; do sleep 0.05; done\n");
    auto token = std::make_shared<CancelToken>();
    Connection connection(token, helper);
    ASSERT_TRUE(connection.received.wait_for_bytes(2));
    const auto cancelled_at = Clock::now();
    token->cancel();
    connection.thread.join();
    const auto took = Clock::now() - cancelled_at;
    EXPECT_GE(took, c.at_least);
    // Five seconds of slack for a busy machine.
    EXPECT_LT(took, c.at_least + 5s);
    EXPECT_EQ(connection.status, c.status);
  }
}

TEST_F(Bridge, AtTheStopEverythingTheHelperWroteGoesOutThenTheEnd) {
  // The helper writes the last of its sound as it stops: after the stop was asked.
  const auto helper = script("last words", "read -r options\nprintf 'ABCD'\ncat > /dev/null\nprintf 'EFGH'\nexit 0\n");
  auto token = std::make_shared<CancelToken>();
  Connection connection(token, helper);
  ASSERT_TRUE(connection.received.wait_for_bytes(4));
  // The cancel ends relay's first forward. "EFGH" is written only after the script's input has
  // ended, and goes out through the second forward, whose fresh token is not cancelled.
  token->cancel();
  connection.thread.join();
  const std::string all = connection.received.joined();
  EXPECT_EQ(all, "ABCDEFGH");
  EXPECT_EQ(connection.received.chunks().back(), "");
  EXPECT_EQ(connection.received.lines().back(), R"({"event":"relayed","bytes":8,"droppedBytes":0})");
}

TEST_F(Bridge, AFullQueueDropsChunksNeverHoldsTheHelperUpAndSaysHowMuchWasDropped) {
  // More than the queue holds, written while the UI takes nothing.
  const std::size_t flood = kQueueChunks * 8192 + 1048576;
  // The file "written" appears only once `head` has put all its bytes into the pipe, so its
  // existence shows that the full queue did not block the helper.
  const auto helper = script("flood", "read -r options\nhead -c " + std::to_string(flood) + " /dev/zero\n: > " + dir() +
                                          "/written\ncat > /dev/null\n");
  std::mutex held;
  // Taken before the relay starts, so its first chunk blocks in the sink and the queue behind it
  // fills up.
  std::unique_lock hold(held);
  Received received;
  RelaySinks sinks = received.sinks();
  // A copy of the recording sink, kept because sinks.pcm is replaced next by one that waits for
  // the lock and then calls this copy.
  auto pcm = sinks.pcm;
  sinks.pcm = [&](std::string chunk) {
    std::lock_guard wait(held);
    pcm(std::move(chunk));
  };
  auto token = std::make_shared<CancelToken>();
  std::thread connection([&] { relay(token, helper, options_line(std::nullopt), sinks); });
  for (const auto deadline = Clock::now() + 60s; !std::filesystem::exists(folder_ / "written");) {
    ASSERT_LT(Clock::now(), deadline) << "the helper was held up";
    std::this_thread::sleep_for(10ms);
  }
  // Lets the relay take chunks again, now that the helper has written everything.
  hold.unlock();
  ASSERT_TRUE(received.wait_for_bytes(1));
  // Chunks may still be queued here; relay drains them after stopping the helper, so they count as
  // relayed.
  token->cancel();
  connection.join();
  const auto lines = received.lines();
  ASSERT_GE(lines.size(), 2u);
  const auto relayed = nlohmann::json::parse(lines.back());
  EXPECT_EQ(relayed["bytes"].get<std::size_t>(), received.bytes());
  EXPECT_GT(relayed["droppedBytes"].get<std::size_t>(), 0u);
  // Each byte the helper wrote is either relayed or reported as dropped.
  EXPECT_EQ(relayed["bytes"].get<std::size_t>() + relayed["droppedBytes"].get<std::size_t>(), flood);
  // Drops are told as they are seen: on a busy machine some before the relay first takes a chunk,
  // the rest after. Together they are what the end counts.
  std::size_t told = 0;
  // Stops before the last line, the closing count. The script writes no status and is not
  // restarted, so only drops can come before it.
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    const auto line = nlohmann::json::parse(lines[i]);
    ASSERT_EQ(line["event"], "dropped") << lines[i];
    told += line["bytes"].get<std::size_t>();
  }
  EXPECT_EQ(told, relayed["droppedBytes"].get<std::size_t>());
}

TEST_F(Bridge, ASecondConnectStopsTheFirstAndDisconnectStopsTheSecond) {
  // The sound comes from a background loop because the shell itself has to wait in `cat` for the
  // end of its input. It then kills the loop, which would otherwise keep the output pipe open
  // after the shell had gone.
  const auto helper = script("stream", "read -r options\n"
                                       "( while :; do printf 'abcd'; sleep 0.02; done ) &\n"
                                       "cat > /dev/null\n"
                                       "kill $!\n"
                                       "exit 0\n");
  SystemAudioState state;
  state.disconnect();  // nothing connected: nothing happens
  EXPECT_FALSE(state.is_running());

  auto first_token = std::make_shared<CancelToken>();
  Connection first(first_token, helper);
  state.replace(first_token, "main");
  ASSERT_TRUE(first.received.wait_for_bytes(8));

  auto second_token = std::make_shared<CancelToken>();
  Connection second(second_token, helper);
  // Cancels the first token as it stores the second, which is what lets the join below return.
  state.replace(second_token, "main");
  first.thread.join();
  EXPECT_EQ(first.status, std::optional<int>(0));
  const std::size_t first_total = first.received.bytes();
  ASSERT_TRUE(second.received.wait_for_bytes(8));
  EXPECT_TRUE(state.is_running());
  // The first relay has returned, so nothing of the second connection's sound may have reached its
  // sinks.
  EXPECT_EQ(first.received.bytes(), first_total);

  state.disconnect();
  // The state is empty at once, even while the second helper is still stopping; the join waits for
  // that.
  EXPECT_FALSE(state.is_running());
  second.thread.join();
  EXPECT_EQ(second.status, std::optional<int>(0));
}

TEST_F(Bridge, ThePageThatConnectedTakesItsConnectionWithItWhenItGoes) {
  const auto helper = script("stream", "read -r options\nprintf 'abcd'\ncat > /dev/null\nexit 0\n");
  SystemAudioState state;
  auto token = std::make_shared<CancelToken>();
  Connection connection(token, helper);
  state.replace(token, "main");
  ASSERT_TRUE(connection.received.wait_for_bytes(2));

  state.page_gone("detect");  // another window's page
  EXPECT_TRUE(state.is_running());
  EXPECT_FALSE(token->cancelled());

  // The window matches, so the token is taken out and cancelled; nothing else in this test stops
  // the helper.
  state.page_gone("main");
  EXPECT_FALSE(state.is_running());
  connection.thread.join();  // the helper was asked to stop and ended
  EXPECT_EQ(connection.status, std::optional<int>(0));
  state.page_gone("main");  // nothing left to end
  EXPECT_FALSE(state.is_running());
}

TEST_F(Bridge, AHelperThatEndsDuringTheMeetingIsStartedAgainAndTheTimeItWasGoneIsSilenceSaidAsAGap) {
  // The first helper is killed a second after its first sound; the one started in its place records on.
  const auto helper = script("killed", "read -r options\n"
                                       "printf '%s\\n' \"$options\" >> " + dir() + "/options\n"
                                       "if [ -e " + dir() + "/ran ]; then printf 'EFGH'; cat > /dev/null; exit 0; fi\n"
                                       ": > " + dir() + "/ran\n"
                                       "printf 'ABCD'\n"
                                       "sleep 1\n"
                                       "kill -KILL $$\n");
  auto token = std::make_shared<CancelToken>();
  Connection connection(token, helper);
  // The silence goes out before this chunk, so once it is here the whole gap has been received.
  ASSERT_TRUE(connection.received.wait_for_chunk("EFGH")) << "the second helper's sound";
  token->cancel();
  connection.thread.join();

  const std::string all = connection.received.joined();
  ASSERT_EQ(all.substr(0, 4), "ABCD");
  ASSERT_EQ(all.substr(all.size() - 4), "EFGH");
  // Between the four bytes of each helper lies only the fill. Were the chunks 1.3 s apart, that
  // would be 31200 frames less the one of "EFGH": 31199 frames or 124796 bytes, sent as chunks of
  // 96000 and 28796.
  const std::string silence = all.substr(4, all.size() - 8);
  EXPECT_EQ(silence.find_first_not_of('\0'), std::string::npos);
  const double silent_seconds = static_cast<double>(silence.size() / kFrameBytes) / kRate;
  // A little under the script's one second, as the time is measured between the arrivals of the
  // chunks; the upper bound leaves room for a slow restart.
  EXPECT_GE(silent_seconds, 0.95);
  EXPECT_LT(silent_seconds, 10.0);

  std::vector<nlohmann::json> lines;
  for (const auto& line : connection.received.lines()) lines.push_back(nlohmann::json::parse(line));
  // The helper's end, a gap for each side and the closing count; the scripts write no status lines
  // of their own.
  ASSERT_EQ(lines.size(), 4u) << nlohmann::json(lines).dump();
  EXPECT_EQ(lines[0], nlohmann::json::parse(R"({"event":"helper-ended","status":null,"restarting":true})"));
  for (std::size_t k = 1; k <= 2; ++k) {
    EXPECT_EQ(lines[k]["event"], "gap");
    // The line's seconds are rounded to the millisecond.
    EXPECT_NEAR(lines[k]["seconds"].get<double>(), silent_seconds, 0.001);
  }
  EXPECT_EQ(lines[1]["side"], "you");
  EXPECT_EQ(lines[2]["side"], "them");
  EXPECT_EQ(lines[3]["event"], "relayed");
  // The silence counts as relayed.
  EXPECT_EQ(lines[3]["bytes"].get<std::size_t>(), all.size());
  // The same options both times.
  const std::string once = options_line("Desk \"mic\"") + "\n";
  EXPECT_EQ(read("options"), once + once);
}

TEST_F(Bridge, AHelperThatCannotStartWhileTheSoundServerIsAwayIsStartedAgainUntilItIsBack) {
  // The first helper is killed with the sound server; the next ones end at once, unable to make their
  // streams, for about 3 s, until the server is back.
  const auto back = dir() + "/back";
  // "back" appears 3 s after the kill. The pauses of 250 ms, 500 ms, 1 s, 1 s and 1 s put the
  // starts at about 0.25, 0.75, 1.75, 2.75 and 3.75 s, so roughly the fifth finds it, well within
  // the fifteen allowed. The background timer gives up the script's streams, or it would hold the
  // helper's pipes open after the kill.
  const auto helper = script("server away", "read -r options\n"
                                            "if [ -e " + back + " ]; then printf 'EFGH'; cat > /dev/null; exit 0; fi\n"
                                            "if [ -e " + dir() + "/ran ]; then echo '{\"event\":\"error\",\"reason\":\"create-tap\"}' >&2; exit 1; fi\n"
                                            ": > " + dir() + "/ran\n"
                                            "printf 'ABCD'\n"
                                            "sleep 0.5\n"
                                            "(sleep 3; : > " + back + ") < /dev/null > /dev/null 2>&1 &\n"
                                            "kill -KILL $$\n");
  auto token = std::make_shared<CancelToken>();
  Connection connection(token, helper);
  ASSERT_TRUE(connection.received.wait_for_chunk("EFGH")) << "the sound of the helper started once the server is back";
  token->cancel();
  connection.thread.join();

  const std::string all = connection.received.joined();
  EXPECT_EQ(all.substr(all.size() - 4), "EFGH");
  std::vector<nlohmann::json> ended;
  for (const auto& line : connection.received.lines()) {
    // The failing runs' own error lines and the gaps are passed on too, so they are filtered out
    // here.
    if (const auto json = nlohmann::json::parse(line); json["event"] == "helper-ended") ended.push_back(json);
  }
  ASSERT_GE(ended.size(), 2u);
  for (const auto& line : ended) EXPECT_EQ(line["restarting"], true) << nlohmann::json(ended).dump();
}

TEST_F(Bridge, AHelperEndingAsSoonAsItStartsIsStartedAgainOnlyAFewTimesThenTheConnectionEnds) {
  // The first case makes 16 runs: again() gives a pause for quick ends 1 to 15 and none for the
  // 16th. Those pauses add up to 13.75 s (0.25, 0.5 and thirteen of 1 s), which is about how long
  // the case takes. The second case never sends a chunk, so relay stops after one run, without a
  // helper-ended line.
  const struct {
    const char* what;
    const char* body;
    std::size_t runs;
  } cases[] = {
      {"ends at once after its first sound", "printf 'ABCD'\nexit 2\n", 1 + kQuickEndsAllowed},
      {"ends before any sound: its start failed", "printf '{\"event\":\"error\",\"reason\":\"no-mic\"}\\n' >&2\nexit 2\n", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto runs = folder_ / (std::string(c.what) + ".runs");
    const auto helper = script(c.what, "read -r options\necho run >> '" + runs.string() + "'\n" + c.body);
    auto token = std::make_shared<CancelToken>();
    Connection connection(token, helper);
    connection.thread.join();  // by itself: nobody cancelled it
    EXPECT_EQ(connection.status, std::optional<int>(2));
    std::ifstream file(runs);
    // Each run appended one line, so the line feeds count the starts.
    EXPECT_EQ(static_cast<std::size_t>(std::count(std::istreambuf_iterator<char>(file), {}, '\n')), c.runs);
    std::vector<std::string> ended;
    for (const auto& line : connection.received.lines()) {
      if (line.find("helper-ended") != std::string::npos) ended.push_back(line);
    }
    // Each end but the last is followed by a restart. With a single run the list is empty and no
    // final line is added.
    std::vector<std::string> expected(c.runs - 1, R"({"event":"helper-ended","status":2,"restarting":true})");
    if (c.runs > 1) expected.push_back(R"({"event":"helper-ended","status":2,"restarting":false})");
    EXPECT_EQ(ended, expected);
    // The end chunk goes out also when the connection ends by itself.
    EXPECT_EQ(connection.received.chunks().back(), "");
  }
}

TEST(BridgeRestarts, OnlyHelpersEndingAtOnceCountTowardsTheLimitAndAHelperGoneIsFilledToItsFirstChunk) {
  Restarts restarts;
  // Brings the count to 15, the limit itself, which is still allowed.
  for (int k = 0; k < kQuickEndsAllowed; ++k) EXPECT_TRUE(restarts.again(1s));
  // A run of exactly kSteadyRun is already steady, as only a shorter one counts as quick.
  EXPECT_EQ(restarts.again(kSteadyRun), Clock::duration::zero());  // a steady run starts the count again
  // Each quick end in a row waits longer before the next start, up to the longest pause.
  const Clock::duration pauses[] = {250ms, 500ms, 1s, 1s};
  // Doubling would make the fourth pause 2 s; the longest pause holds it at 1 s.
  for (const auto pause : pauses) EXPECT_EQ(restarts.again(0s), pause);
  // Goes on from the four above to the fifteenth quick end in a row; the next one gets no restart.
  for (int k = std::size(pauses); k < kQuickEndsAllowed; ++k) EXPECT_TRUE(restarts.again(0s));
  EXPECT_FALSE(restarts.again(0s));

  // At 24000 frames a second, 2 s are 48000 frames: all missing before an empty chunk, 36000
  // before one of 12000. 10 ms are 240 frames, which a chunk of 240 just covers; one of 4800 is
  // longer than the gap, and the result is zero instead of an unsigned wrap-around.
  const struct {
    Clock::duration since_last;
    std::size_t first_frames;
    std::size_t missing;
  } gaps[] = {{2s, 0, 2 * kRate}, {2s, kRate / 2, 3 * kRate / 2}, {10ms, 240, 0}, {10ms, 4800, 0}};
  for (const auto& g : gaps) EXPECT_EQ(missing_frames(g.since_last, g.first_frames), g.missing);
}

TEST_F(Bridge, AHelperThatEndsByItselfLeavesTheConnectionStored) {
  // Its first sound makes this a helper that ended during the meeting, so it is started again
  // until the limit before relay returns.
  const auto helper = script("short", "read -r options\nprintf 'abcd'\nexit 1\n");
  SystemAudioState state;
  auto token = std::make_shared<CancelToken>();
  state.replace(token, "main");
  Connection connection(token, helper);
  connection.thread.join();
  EXPECT_EQ(connection.status, std::optional<int>(1));
  // relay never touches the state, so the token stays until a disconnect, another connect or the
  // end of the page.
  EXPECT_TRUE(state.is_running());
}

}  // namespace
}  // namespace capture_core::system_audio
