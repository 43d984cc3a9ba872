/*
 * Runs the Azurite emulator as a child process under the account's real host name and sends it the
 * test's own requests. The constructor issues a certificate, starts node with its output on a pipe
 * and learns the port from what it prints; a thread then keeps the pipe empty until stop().
 * Requests go through the Curl helper, which needs that port, the CA file and a token made for
 * each call.
 */
#include "testing/fakes/blob_storage/azurite.h"

#include <curl/curl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <poll.h>
#include <stdexcept>
#include <vector>

extern char** environ;

namespace fakes::blob_storage {
namespace {

namespace fs = std::filesystem;

// EVP_EncodeBlock writes four characters for every three bytes begun, plus a terminating zero: 32
// bytes need 45 characters of room. It returns the length without the zero, 44 here, and the
// string is cut to that.
std::string base64(const unsigned char* bytes, std::size_t size) {
  std::string text(4 * ((size + 2) / 3) + 1, '\0');
  text.resize(static_cast<std::size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes, static_cast<int>(size))));
  return text;
}

// The alphabet of JWT parts, which also drop the padding: 64 bytes give 88 characters, of which
// the two trailing '=' go, leaving 86.
std::string base64url(std::string_view bytes) {
  std::string text = base64(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  for (char& c : text) c = c == '+' ? '-' : c == '/' ? '_' : c;
  while (!text.empty() && text.back() == '=') text.pop_back();
  return text;
}

std::string random_bytes(std::size_t size) {
  std::string bytes(size, '\0');
  RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(size));
  return bytes;
}

// Reads the emulator's output until it names its address; the port, or 0 when it ended first or took
// longer than a minute.
std::uint16_t wait_for_port(int fd) {
  const std::string marker = "successfully listens on https://127.0.0.1:";
  // Everything read so far is kept, because the marker may be split between two reads.
  std::string seen;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd ready{fd, POLLIN, 0};
    // A poll that times out or is interrupted goes back to the loop's test, so the deadline is
    // noticed within about 200 ms even when nothing is printed.
    if (::poll(&ready, 1, 200) <= 0) continue;
    char buffer[4096];
    const auto n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return 0;
    seen.append(buffer, static_cast<std::size_t>(n));
    const auto at = seen.find(marker);
    if (at == std::string::npos) continue;
    const auto digits = seen.find_first_not_of("0123456789", at + marker.size());
    if (digits == std::string::npos) continue;  // the port's digits may not all be here yet
    return static_cast<std::uint16_t>(std::stoul(seen.substr(at + marker.size(), digits - at - marker.size())));
  }
  return 0;
}

// One request of the test itself to the emulator: over the host mapping, trusting the test CA, with
// the storage version header and a fresh bearer token.
struct Curl {
  // curl keeps pointers to both lists instead of copying them, so they live as long as the handle
  // and are freed with it.
  CURL* easy = curl_easy_init();
  curl_slist* headers = nullptr;
  curl_slist* connect_to = nullptr;

  Curl(const std::string& url, const std::string& token, const std::string& mapping, const fs::path& ca) {
    headers = curl_slist_append(headers, ("Authorization: Bearer " + token).c_str());
    headers = curl_slist_append(headers, "x-ms-version: 2021-12-02");
    connect_to = curl_slist_append(connect_to, mapping.c_str());
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_CONNECT_TO, connect_to);
    curl_easy_setopt(easy, CURLOPT_CAINFO, ca.c_str());
    curl_easy_setopt(easy, CURLOPT_TIMEOUT, 30L);
  }
  ~Curl() {
    curl_slist_free_all(headers);
    curl_slist_free_all(connect_to);
    curl_easy_cleanup(easy);
  }
  Curl(const Curl&) = delete;
  Curl& operator=(const Curl&) = delete;

  long perform() {
    // Set here and not in the constructor, so that headers a caller has appended since are sent
    // too. The result is the HTTP status, error statuses included, or 0 when the transfer itself
    // failed.
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    long status = 0;
    if (curl_easy_perform(easy) == CURLE_OK) curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    return status;
  }
};

// curl calls this once per header line. The status line has no colon and is skipped, names are
// lowercased so that lookups don't depend on the server's spelling, and a repeated name keeps its
// last value. Returning anything but the full size would abort the transfer.
std::size_t collect_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& headers = *static_cast<std::map<std::string, std::string>*>(user);
  std::string line(data, size * count);
  if (const auto colon = line.find(':'); colon != std::string::npos) {
    std::string name = line.substr(0, colon);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(" \t"));
    // For a blank value nothing is found, and npos + 1 wraps to 0, so the whole value is erased.
    value.erase(value.find_last_not_of(" \t\r\n") + 1);
    headers[name] = value;
  }
  return size * count;
}

// Without a write function curl would print the body to standard output.
std::size_t ignore_body(char*, std::size_t size, std::size_t count, void*) { return size * count; }

}  // namespace

Azurite::Azurite(std::string account, fs::path work)
    : account_(std::move(account)), host_(account_ + ".blob.core.windows.net"), work_(std::move(work)) {
  const fs::path main = ZEMLY_AZURITE_MAIN;
  if (!fs::exists(main)) {
    throw std::runtime_error("Azurite is not installed (" + main.string() + "): run scripts/deps");
  }
  fs::create_directories(work_ / "data");
  files_ = tls::write_files(work_ / "tls", ca_, ca_.issue(host_));

  // The emulator takes its accounts as name:key. This key is kept nowhere else, since the requests
  // here carry bearer tokens.
  const std::string key = random_bytes(32);
  std::vector<std::string> environment;
  for (char** entry = environ; *entry; ++entry) environment.emplace_back(*entry);
  environment.push_back("AZURITE_ACCOUNTS=" + account_ + ":" +
                        base64(reinterpret_cast<const unsigned char*>(key.data()), key.size()));
  // Port 0 lets the system choose a free port, so several emulators can run side by side; the
  // chosen one is known only from the output.
  const std::vector<std::string> args = {
      "node", main.string(), "--blobHost", "127.0.0.1", "--blobPort", "0", "--cert", files_.cert.string(),
      "--key", files_.key.string(), "--oauth", "basic", "--location", (work_ / "data").string(), "--silent",
      "--disableTelemetry"};

  int pipe_fds[2];
  // Close-on-exec keeps both pipe ends out of the child, except for the copy that adddup2 makes as
  // its standard output. Once the parent has closed its own write end, reading ends when the child
  // does.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("Azurite: no pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  // These arrays only point into `args` and `environment`, which must stay unchanged until the
  // spawn; both end with a null pointer.
  std::vector<char*> argv, envp;
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  for (const auto& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, "node", &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  output_ = pipe_fds[0];
  if (spawned != 0) {
    ::close(output_);
    throw std::runtime_error("Azurite: node could not be started");
  }
  pid_ = pid;
  port_ = wait_for_port(output_);
  // Keep reading what it prints, so it never blocks on a full pipe.
  drain_ = std::thread([fd = output_] {
    char buffer[4096];
    while (::read(fd, buffer, sizeof buffer) > 0) {
    }
  });
  // A constructor that throws gets no destructor call, so the child, the thread and the pipe are
  // ended here. Destroying a thread that is still joinable would terminate the program.
  if (port_ == 0) {
    stop();
    throw std::runtime_error("Azurite did not start listening");
  }
}

Azurite::~Azurite() { stop(); }

// The stopped process keeps its sockets open, so clients see a server that hangs, not a refused
// connection.
void Azurite::pause() const { ::kill(pid_, SIGSTOP); }

void Azurite::resume() const { ::kill(pid_, SIGCONT); }

// The order matters: the child's end makes the drain thread's read return, then the thread is
// joined, and only then is the descriptor closed, so the thread never reads from a reused number.
// Each step checks its own state, so a second call does nothing.
void Azurite::stop() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::kill(pid_, SIGCONT);  // a paused emulator ends too
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  if (drain_.joinable()) drain_.join();
  if (output_ >= 0) {
    ::close(output_);
    output_ = -1;
  }
}

std::string Azurite::base(const std::string& container) const { return "https://" + host_ + "/" + container + "/"; }

// The token became valid a minute ago, which leaves room for small clock differences, and expires
// in an hour.
std::string Azurite::token(const std::string& email) const {
  const auto now = static_cast<long long>(std::time(nullptr));
  const std::string tenant = base64url(random_bytes(12));
  const std::string header = R"({"alg":"RS256","typ":"JWT"})";
  const std::string payload = R"({"aud":"https://storage.azure.com","iss":"https://sts.windows.net/)" + tenant +
                              R"(/","iat":)" + std::to_string(now - 60) + R"(,"nbf":)" + std::to_string(now - 60) +
                              R"(,"exp":)" + std::to_string(now + 3600) + R"(,"upn":")" + email + R"("})";
  // The emulator checks the claims, not the signature.
  return base64url(header) + "." + base64url(payload) + "." + base64url(random_bytes(64));
}

// curl's connect-to form, host:port:address:port. Only the connection is redirected; the URL keeps
// the real host name, so the certificate is still checked against it.
std::string Azurite::mapping() const { return host_ + ":443:127.0.0.1:" + std::to_string(port_); }

int Azurite::create_container(const std::string& container) const {
  Curl curl(base(container) + "?restype=container", token("setup@example.com"), mapping(), files_.ca);
  // A custom PUT without a body gets no length from curl, so it is stated here.
  curl.headers = curl_slist_append(curl.headers, "Content-Length: 0");
  curl_easy_setopt(curl.easy, CURLOPT_CUSTOMREQUEST, "PUT");
  curl_easy_setopt(curl.easy, CURLOPT_WRITEFUNCTION, ignore_body);
  return static_cast<int>(curl.perform());
}

// `path` must begin with a slash, as it directly follows the host name.
Azurite::Head Azurite::head(const std::string& path) const {
  Curl curl("https://" + host_ + path, token("setup@example.com"), mapping(), files_.ca);
  Head head;
  // Makes the request a HEAD, so curl doesn't wait for a body after the headers.
  curl_easy_setopt(curl.easy, CURLOPT_NOBODY, 1L);
  curl_easy_setopt(curl.easy, CURLOPT_HEADERFUNCTION, collect_header);
  curl_easy_setopt(curl.easy, CURLOPT_HEADERDATA, &head.headers);
  head.status = curl.perform();
  return head;
}

}  // namespace fakes::blob_storage
