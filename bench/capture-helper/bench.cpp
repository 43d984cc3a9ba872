// Whole-program bench of zemly-capture-helper against a private PulseAudio server: CPU use while it
// captures a 48 kHz stereo sink with a tone playing, beside parec recording the same monitor in the
// helper's output format over the same window (each into a pipe the bench reads), and the time from a
// tone starting to its first non-zero PCM on the helper's standard output. The tone's player has a 1 s
// buffer, or the one given with --player-buffer: a short one (a browser's, a call's) keeps the sink
// rendering in small steps.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>
#include <vector>

#include <unistd.h>

#include "capture-helper/testing/helper_process.h"
#include "capture-helper/testing/pulse_server.h"
#include "capture-helper/testing/tones.h"
#include "common/process.h"

namespace {

using namespace std::chrono_literals;
using capture_helper::testing::Clock;
using capture_helper::testing::HelperProcess;
using capture_helper::testing::PulseServer;
using capture_helper::testing::TonePlayer;

// CPU time each thread of a process has run so far, by thread name, from /proc/<pid>/task/*/schedstat:
// the scheduler's own nanosecond count, where /proc/<pid>/stat samples whole clock ticks and a
// process that runs under 1 % of a core gets only a few dozen of those a minute.
std::map<std::string, std::chrono::duration<double>> cpu_by_thread(pid_t pid) {
  std::map<std::string, std::chrono::duration<double>> threads;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    std::ifstream comm(task.path() / "comm");
    std::ifstream schedstat(task.path() / "schedstat");
    std::string name;
    double nanoseconds = 0;
    if (std::getline(comm, name) && schedstat >> nanoseconds) threads[name] += std::chrono::duration<double>(nanoseconds / 1e9);
  }
  return threads;
}

std::chrono::duration<double> cpu_time(pid_t pid) {
  std::chrono::duration<double> total{};
  for (const auto& [name, time] : cpu_by_thread(pid)) total += time;
  return total;
}

// Times any thread of a process went to sleep and was woken again so far: voluntary context switches
// summed over /proc/<pid>/task/*/status.
long wakeups(pid_t pid) {
  long total = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    std::ifstream status(task.path() / "status");
    std::string line;
    while (std::getline(status, line)) {
      constexpr std::string_view kField = "voluntary_ctxt_switches:";
      if (line.starts_with(kField)) total += std::stol(line.substr(kField.size()));
    }
  }
  return total;
}

double milliseconds(Clock::duration duration) { return std::chrono::duration<double, std::milli>(duration).count(); }

}  // namespace

int main(int argc, char** argv) {
  bool smoke = false;
  std::chrono::duration<double> window = 10s;
  std::chrono::milliseconds player_buffer = 1s;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--smoke") == 0) {
      smoke = true;
      window = 1s;
    } else if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
      window = std::chrono::duration<double>(std::atof(argv[++i]));
    } else if (std::strcmp(argv[i], "--player-buffer") == 0 && i + 1 < argc && std::atoi(argv[i + 1]) > 0) {
      player_buffer = std::chrono::milliseconds(std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr, "usage: capture_helper_bench [--smoke] [--seconds N] [--player-buffer MS]\n");
      return 2;
    }
  }
  const int latency_runs = smoke ? 1 : 5;

  PulseServer server(PulseServer::standard_modules());
  server.pactl({"set-default-sink", "s48"});
  HelperProcess helper(ZEMLY_HELPER_PROGRAM, server.address(), R"({"includeMic":false})");
  if (!helper.wait_for_event("started", 10s) || !helper.wait_for_pcm(1, 10s)) {
    std::fprintf(stderr, "capture-helper bench: the helper did not start\n");
    return 1;
  }
  std::this_thread::sleep_for(500ms);

  // Latency: silence, then a tone; its first non-zero sample on standard output.
  std::vector<double> latencies;
  for (int run = 0; run < latency_runs; ++run) {
    std::this_thread::sleep_for(500ms);  // the previous tone has left the pipeline
    const std::size_t from = helper.pcm_bytes();
    TonePlayer tone(server.address(), "s48", 48000, 2, 1000.0, 0.25f, 10ms);
    if (!helper.wait_for_pcm(from + 48000, 5s)) break;
    const auto heard = helper.first_loud_sample(from, 0);
    if (heard && tone.started_at() != Clock::time_point{}) latencies.push_back(milliseconds(*heard - tone.started_at()));
  }

  // CPU over the window, with a tone playing, the helper and parec side by side.
  TonePlayer tone(server.address(), "s48", 48000, 2, 1000.0, 0.25f, player_buffer);
  // parec's output goes through a pipe that is read as it comes, as the helper's does: a write that
  // wakes a reader costs the writer more than one into the null device.
  auto parec = common::process::spawn("/usr/bin/parec",
                                      {"--server=" + server.address(), "--device=s48.monitor", "--format=s16le",
                                       "--rate=24000", "--channels=1", "--raw"},
                                      {.out = common::process::Stream::Pipe});
  if (!parec) {
    std::fprintf(stderr, "capture-helper bench: parec did not start\n");
    return 1;
  }
  std::thread parec_reader([&out = parec->out] {
    char buffer[8192];
    while (common::process::read_some(out, buffer, sizeof buffer) > 0) {
    }
  });
  std::this_thread::sleep_for(500ms);
  const auto threads_before = cpu_by_thread(helper.pid());
  const auto cpu_before = cpu_time(helper.pid());
  const auto parec_before = cpu_time(parec->pid);
  const long wakeups_before = wakeups(helper.pid());
  const long parec_wakeups_before = wakeups(parec->pid);
  const auto wall_before = Clock::now();
  const std::size_t bytes_before = helper.pcm_bytes();
  std::this_thread::sleep_for(window);
  const double cpu = (cpu_time(helper.pid()) - cpu_before).count();
  auto threads = cpu_by_thread(helper.pid());
  const double parec_cpu = (cpu_time(parec->pid) - parec_before).count();
  const long helper_wakeups = wakeups(helper.pid()) - wakeups_before;
  const long parec_wakeups = wakeups(parec->pid) - parec_wakeups_before;
  const double wall = std::chrono::duration<double>(Clock::now() - wall_before).count();
  const double bytes_per_second = static_cast<double>(helper.pcm_bytes() - bytes_before) / wall;
  parec->kill();
  parec->wait();
  parec_reader.join();

  helper.close_stdin();
  const auto status = helper.wait_exit(5s);

  // A parec that never ran in the window leaves no ratio to give.
  char ratio[32] = "not measured";
  if (parec_cpu > 0) std::snprintf(ratio, sizeof ratio, "%.2f", cpu / parec_cpu);
  std::printf("capture-helper cpu: %.2f %% of one core over %.1f s (48 kHz stereo tap, budget < 2 %%); "
              "parec on the same monitor %.2f %%, ratio %s (goal <= 1); player buffer %lld ms\n",
              100.0 * cpu / wall, wall, 100.0 * parec_cpu / wall, ratio, static_cast<long long>(player_buffer.count()));
  std::printf("capture-helper by thread:");
  for (auto& [name, time] : threads) {
    const auto before = threads_before.find(name);
    if (before != threads_before.end()) time -= before->second;
    std::printf(" %s %.2f %%", name.c_str(), 100.0 * time.count() / wall);
  }
  std::printf("\n");
  std::printf("capture-helper wake-ups: %.0f per second; parec %.0f per second\n", helper_wakeups / wall,
              parec_wakeups / wall);
  std::printf("capture-helper pcm rate: %.0f bytes/s (expected 48000)\n", bytes_per_second);
  if (latencies.empty()) {
    std::printf("capture-helper tone to first pcm: not measured\n");
  } else {
    std::sort(latencies.begin(), latencies.end());
    std::printf("capture-helper tone to first pcm: median %.1f ms, max %.1f ms over %zu runs\n",
                latencies[latencies.size() / 2], latencies.back(), latencies.size());
  }
  if (status != 0) {
    std::fprintf(stderr, "capture-helper bench: the helper did not stop cleanly\n");
    return 1;
  }
  return latencies.empty() ? 1 : 0;
}
