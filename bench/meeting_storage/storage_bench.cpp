// Uploads generated meeting folders to Azurite over HTTPS: with one `curl` process sending every
// file of the folder over one kept-alive connection (`-T` per file, `next` between them), and with
// the product's folder run (plan, MD5 listing, one Put Blob per file, marker). Prints the
// throughput of both, their ratio, and this program's peak memory after each folder, which should
// not grow with the size of the files. The folders: one of large recordings per size, and one of
// many small pictures (2,001 of 10 KB; 201 with --smoke).
//
//   zemly-storage-bench --work DIR [--smoke | --mb N]   (--mb: one folder of about N MB)

#include "capture/meeting_storage/folder_io.h"
#include "capture/meeting_storage/run.h"

#include "testing/fakes/blob_storage/azurite.h"

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using meeting_storage::AccessDenied;
using meeting_storage::AccessToken;

// The folder run's I/O with a fixed token and no waits worth noting: what is measured is the upload.
class BenchIo final : public meeting_storage::FolderIo {
 public:
  BenchIo(meeting_storage::StorageState& state, fs::path events, meeting_storage::Transport transport, std::string token)
      : FolderIo(state, std::move(events), std::move(transport)), token_(std::move(token)) {}
  common::Result<AccessToken, AccessDenied> token(bool) override {
    return AccessToken{token_, "bench@example.com"};
  }
  std::uint64_t session() override { return 1; }
  std::optional<std::string> signed_in_email() override { return "bench@example.com"; }
  void log(std::string_view) override {}

 private:
  std::string token_;
};

// Writes `size` bytes that do not compress (xorshift), 1 MiB at a time.
void write_noise(const fs::path& path, std::uint64_t size, std::uint64_t seed) {
  std::ofstream out(path, std::ios::binary);
  std::vector<std::uint64_t> block(1 << 17);
  std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (std::uint64_t left = size; left > 0;) {
    for (auto& word : block) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      word = x;
    }
    const auto n = std::min<std::uint64_t>(left, block.size() * sizeof block[0]);
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
    left -= n;
  }
}

void write_text(const fs::path& path, std::uint64_t size) {
  std::ofstream out(path, std::ios::binary);
  const std::string line = "[09:15:02] THEM: We will go over the budget for the third quarter once more.\n";
  for (std::uint64_t written = 0; written < size; written += line.size()) out << line;
}

// A meeting folder of about `bytes`: two recordings and the text files, made once.
fs::path meeting_folder(const fs::path& events, std::uint64_t bytes) {
  const std::string name = "Bench meeting " + std::to_string(bytes >> 20) + " MiB_2026-03-04_091500";
  const fs::path folder = events / name;
  if (fs::exists(folder / "meeting.json")) return folder;
  fs::create_directories(folder);
  const std::uint64_t text = bytes / 100;
  write_noise(folder / "audio_you.webm", (bytes - 2 * text) / 2, 1);
  write_noise(folder / "audio_them.webm", (bytes - 2 * text) / 2, 2);
  write_text(folder / "transcript.txt", text);
  write_text(folder / "translated_de.txt", text / 2);
  write_text(folder / "summary_en.txt", text / 2);
  write_text(folder / "notes.txt", 4096);
  std::ofstream(folder / "meeting.json") << R"({"recordedBy": "zemly-kest", "startedAt": "2026-03-04T09:15:02Z"})";
  return folder;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A meeting folder of `count` pictures of 10 KB each, made once.
fs::path photos_folder(const fs::path& events, int count) {
  const fs::path folder = events / ("Bench pictures " + std::to_string(count) + "_2026-03-04_091500");
  if (fs::exists(folder / "meeting.json")) return folder;
  fs::create_directories(folder);
  for (int i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "photo_%04d.jpg", i);
    write_noise(folder / name, 10'000, static_cast<std::uint64_t>(i) + 3);
  }
  std::ofstream(folder / "meeting.json") << R"({"recordedBy": "zemly-kest", "startedAt": "2026-03-04T09:15:02Z"})";
  return folder;
}

// Sends each (file, address) with one curl process over one kept-alive connection; true when the
// emulator answered 201 to every one.
bool curl_put_all(const std::vector<std::pair<fs::path, std::string>>& uploads, const fs::path& config,
                  const fakes::blob_storage::Azurite& azurite, const std::string& token) {
  {
    std::ofstream out(config);
    const std::string connect = azurite.host() + ":443:127.0.0.1:" + std::to_string(azurite.port());
    for (std::size_t i = 0; i < uploads.size(); ++i) {
      if (i > 0) out << "next\n";
      out << "silent\nshow-error\noutput = \"/dev/null\"\nwrite-out = \"%{http_code}\\n\"\n"
          << "cacert = \"" << azurite.ca_file().string() << "\"\nconnect-to = \"" << connect << "\"\n"
          << "header = \"Authorization: Bearer " << token << "\"\nheader = \"x-ms-blob-type: BlockBlob\"\n"
          << "header = \"x-ms-version: 2021-12-02\"\nupload-file = \"" << uploads[i].first.string() << "\"\n"
          << "url = \"" << uploads[i].second << "\"\n";
    }
  }
  std::vector<std::string> args = {"curl", "--config", config.string()};
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  int out[2];
  if (::pipe(out) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, "curl", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string statuses;
  if (spawned == 0) {
    char buffer[4096];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) statuses.append(buffer, static_cast<std::size_t>(n));
    int exit_status = 0;
    ::waitpid(pid, &exit_status, 0);
  }
  ::close(out[0]);
  std::string expected;
  for (std::size_t i = 0; i < uploads.size(); ++i) expected += "201\n";
  return statuses == expected;
}

long peak_rss_kib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path work;
  std::vector<std::uint64_t> sizes = {50ull << 20, 500ull << 20};
  int pictures = 2001;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--work") == 0 && i + 1 < argc) work = argv[++i];
    else if (std::strcmp(argv[i], "--smoke") == 0) sizes = {4ull << 20, 20ull << 20}, pictures = 201;
    else if (std::strcmp(argv[i], "--mb") == 0 && i + 1 < argc) sizes = {std::strtoull(argv[++i], nullptr, 10) << 20};
  }
  if (work.empty() || sizes.front() == 0) {
    std::fprintf(stderr, "usage: zemly-storage-bench --work DIR [--smoke | --mb N]\n");
    return 2;
  }
  try {
    fs::remove_all(work / "azurite");
    fakes::blob_storage::Azurite azurite("zemlybench", work / "azurite");
    if (azurite.create_container("meetings") != 201) throw std::runtime_error("the container could not be made");
    const std::string token = azurite.token("bench@example.com");
    meeting_storage::Transport transport;
    transport.ca_file = azurite.ca_file();
    transport.connect_to = {azurite.host() + ":443:127.0.0.1:" + std::to_string(azurite.port())};

    std::vector<fs::path> folders;
    for (const std::uint64_t size : sizes) folders.push_back(meeting_folder(work / "events", size));
    folders.push_back(photos_folder(work / "events", pictures));

    for (const fs::path& folder : folders) {
      const std::string name = folder.filename().string();
      const auto listing = meeting_storage::files::list_dir(folder, true);
      if (!listing) throw std::runtime_error("the folder could not be listed");
      std::uint64_t bytes = 0;
      for (const auto& [file, md5] : listing->files) bytes += fs::file_size(folder / file);

      // Two rounds in turned order (curl, ours, ours, curl), the faster of each kept: the emulator's
      // own pace drifts as it stores more.
      double curl_seconds = 1e300, ours_seconds = 1e300;
      for (int round = 0; round < 4; ++round) {
        const bool curl_turn = round == 0 || round == 3;
        std::vector<std::pair<fs::path, std::string>> uploads;
        for (const auto& [file, md5] : listing->files) {
          uploads.emplace_back(folder / file, azurite.base("meetings") + "curl/" + std::to_string(round) + "/" +
                                                  std::to_string(folders.size()) + "-" + std::to_string(bytes) + "/" + file);
        }
        const auto start = std::chrono::steady_clock::now();
        if (curl_turn) {
          if (!curl_put_all(uploads, work / "curl.config", azurite, token)) throw std::runtime_error("curl of " + name + " failed");
          curl_seconds = std::min(curl_seconds, seconds_since(start));
          continue;
        }
        fs::remove(folder / "storage-sync.json");
        meeting_storage::StorageState state;
        BenchIo io(state, work / "events", transport, token);
        const auto result = meeting_storage::run::sync_folder(io, azurite.base("meetings"), name, folder, true);
        ours_seconds = std::min(ours_seconds, seconds_since(start));
        if (result.status != "synced") throw std::runtime_error("the folder run answered " + nlohmann::ordered_json(result).dump());
      }

      const double mb = static_cast<double>(bytes) / 1e6;
      std::printf("storage upload [%.0f MB, %zu files]: curl (kept alive) %.1f MB/s, folder run %.1f MB/s, ratio %.2f "
                  "(goal >= 0.80); peak memory %ld KiB\n",
                  mb, listing->files.size(), mb / curl_seconds, mb / ours_seconds, curl_seconds / ours_seconds, peak_rss_kib());
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "storage bench: %s\n", error.what());
    return 1;
  }
  return 0;
}
