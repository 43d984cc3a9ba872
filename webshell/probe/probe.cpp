// webshell-probe: a small program on the shell for the real-shell tests and the benchmarks. It shows
// a test page in window "main" and a helper page in window "panel", and answers a few test commands.
//
//   webshell-probe --id <application id> --page <suite|bench|idle|handles> [--t0 <ns since the epoch>]
//                  [--files <folder>]
//
// Lines on stdout: what the pages report, "ready", "reopen", "exit event <code>", "painted <ms>".
// --smoke makes the bench page use its smallest sizes; --restart-once restarts the program in place
// once, right after it is first ready; --restart-fails removes the program's own file (run it from a
// copy) and then restarts, so the start fails; --restart-into <file> puts that file in place of the
// program's own (run it from a copy) and then restarts; with --roll-back as well, the restart's
// fallback puts the probe's own program back and answers the note "rolled back"; a restarted probe
// says "restarted as <pid>" when it is ready, one started after a failed restart "failed restart:
// <note>" as well; --fail-setup makes the setup hook fail; --files
// registers the shell's extensions, with window "main" allowed to open, write and close files below
// that folder.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "webshell/app.h"
#include "webshell/gtk.h"
#include "webshell/ext/extensions.h"
#include "webshell/ext/workers.h"

namespace probe {
// The probe's pages, embedded at build time.
webshell::AssetTable assets();
}  // namespace probe

namespace {

struct Options {
  std::string id = "com.vostrane.zemly.probe";
  std::string page = "suite";
  long long t0_ns = 0;
  bool smoke = false;
  bool restart_once = false;  // start again in place once the first run is ready
  bool restart_fails = false;  // restart with the program's file gone
  bool fail_setup = false;    // the setup hook answers an error
  bool roll_back = false;     // a failed restart into restart_into puts the probe back
  std::string files;          // the folder the fs extension lets "main" write below; none: no extensions
  std::string restart_into;   // a program that replaces this one before a restart
};

constexpr std::pair<std::string_view, bool Options::*> kFlags[] = {{"--smoke", &Options::smoke},
                                                                   {"--restart-once", &Options::restart_once},
                                                                   {"--restart-fails", &Options::restart_fails},
                                                                   {"--fail-setup", &Options::fail_setup},
                                                                   {"--roll-back", &Options::roll_back}};

Options parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string_view key = argv[i];
    const auto flag = std::find_if(std::begin(kFlags), std::end(kFlags), [&](const auto& f) { return f.first == key; });
    if (flag != std::end(kFlags)) {
      options.*(flag->second) = true;
      continue;
    }
    if (i + 1 == argc) break;
    if (key == "--id") options.id = argv[i + 1];
    if (key == "--page") options.page = argv[i + 1];
    if (key == "--t0") options.t0_ns = std::stoll(argv[i + 1]);
    if (key == "--files") options.files = argv[i + 1];
    if (key == "--restart-into") options.restart_into = argv[i + 1];
    ++i;
  }
  return options;
}

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// 32-bit FNV-1a, which the pages compute too.
std::uint32_t fnv1a(std::string_view bytes) {
  std::uint32_t hash = 2166136261u;
  for (unsigned char c : bytes) {
    hash = (hash ^ c) * 16777619u;
  }
  return hash;
}

long peak_kib(const std::string& status_file) {
  std::ifstream in(status_file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  }
  return 0;
}

long parent_of(const std::filesystem::path& process) {
  std::ifstream in(process / "stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  char state = 0;
  long parent = -1;
  std::sscanf(stat.c_str() + close + 1, " %c %ld", &state, &parent);
  return parent;
}

// Peak resident memory (KiB) of this process and of the web processes it started.
nlohmann::json memory() {
  nlohmann::json children = nlohmann::json::array();
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    if (std::isdigit(static_cast<unsigned char>(entry.path().filename().string()[0])) &&
        parent_of(entry.path()) == getpid()) {
      children.push_back(peak_kib((entry.path() / "status").string()));
    }
  }
  return {{"self", peak_kib("/proc/self/status")}, {"children", children}};
}

// The probe's own state: what native listeners saw, and the threads that push to channels.
struct ProbeState {
  std::mutex mutex;
  std::vector<std::string> seen;
  std::vector<std::jthread> pushers;
};

void push_channel(webshell::Channel channel, std::size_t total, std::size_t piece) {
  std::string all(total, '\0');
  for (std::size_t i = 0; i < total; ++i) all[i] = static_cast<char>(i % 251);
  for (std::size_t at = 0; at < total; at += piece) {
    channel.send(all.substr(at, std::min(piece, total - at)));
  }
}

void handle(webshell::App app, const Options& options, webshell::Request request, webshell::Reply reply) {
  using nlohmann::json;
  auto& state = app.state<ProbeState>();
  const std::string& name = request.command;
  json args = request.raw ? json::object() : json::parse(request.body, nullptr, false);
  if (args.is_discarded()) {
    reply(webshell::Error{"the arguments are not JSON"});
  } else if (name == "inspect") {
    auto leg = request.headers.find("leg");
    reply(json{{"window", request.window},
               {"raw", request.raw},
               {"leg", leg == request.headers.end() ? json(nullptr) : json(leg->second)},
               {"length", request.body.size()},
               {"sum", fnv1a(request.body)}});
  } else if (name == "echo_bytes") {
    reply(webshell::Bytes{std::move(request.body), "image/png"});
  } else if (name == "fail") {
    reply(webshell::Error{args.value("value", json("it failed"))});
  } else if (name == "answer_later") {
    // The answer comes from another thread, as task commands do, with the members in the order sent.
    const auto sent = request.raw ? nlohmann::ordered_json::object() : nlohmann::ordered_json::parse(request.body);
    auto value = sent.value("value", nlohmann::ordered_json());
    state.pushers.emplace_back([reply, value = std::move(value)] { reply(value); });
  } else if (name == "emit") {
    if (args.contains("target")) {
      app.emit_to(args["target"].get<std::string>(), args["event"].get<std::string>(), args["payload"]);
    } else {
      app.emit(args["event"].get<std::string>(), args["payload"]);
    }
    reply(nullptr);
  } else if (name == "emit_all") {
    // A raw body of payloads (each u32 little-endian length, then the JSON text), emitted to the
    // calling window as one burst, so that its page reads them in one batch.
    const std::string& body = request.body;
    const std::string event = request.headers.contains("event") ? request.headers.at("event") : "";
    for (std::size_t at = 0; at + 4 <= body.size();) {
      std::uint32_t length = 0;
      for (int i = 3; i >= 0; --i) length = length << 8 | static_cast<unsigned char>(body[at + i]);
      app.emit_text_to(request.window, event, body.substr(at + 4, length));
      at += 4 + length;
    }
    reply(nullptr);
  } else if (name == "native_seen") {
    std::lock_guard lock(state.mutex);
    reply(state.seen);
  } else if (name == "push") {
    auto channel = app.channel(request, args["channel"].get<std::uint32_t>());
    std::size_t total = args["total"];
    std::size_t piece = args["piece"];
    state.pushers.emplace_back([channel, total, piece, reply] {
      push_channel(channel, total, piece);
      reply(nullptr);
    });
  } else if (name == "close_window") {
    // As the window manager's close button would; the probe's window hook refuses it for "panel".
    gtk_window_close(webshell::gtk::window(app, args["window"].get<std::string>()));
    reply(app.has_window(args["window"].get<std::string>()));
  } else if (name == "destroy_window") {
    std::string label = args["window"];
    app.destroy_window(label);
    // The destruction is queued first, so this answer sees it done.
    app.post([app, label, reply] { reply(app.has_window(label)); });
  } else if (name == "options") {
    reply(json{{"smoke", options.smoke}});
  } else if (name == "memory") {
    reply(memory());
  } else if (name == "report") {
    say(args.value("line", ""));
    reply(nullptr);
  } else if (name == "files_folder") {
    reply(options.files);
  } else if (name == "open_files") {
    // The process's open file descriptors, as the page counts its rounds.
    const auto open = std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {});
    say("round " + std::to_string(args.value("round", 0)) + " open " + std::to_string(open));
    reply(nullptr);
  } else if (name == "painted") {
    auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
    say("painted " + std::to_string(options.t0_ns ? (now - options.t0_ns) / 1e6 : 0.0));
    reply(nullptr);
  } else if (name == "finish") {
    reply(nullptr);
    app.exit(args.value("code", 0));
  } else {
    reply(webshell::not_found(request));
  }
}

// The shell's extensions, with the fs extension's open, write and close granted to "main" below the
// folder.
void register_files(const webshell::App& app, webshell::ext::workers::Workers& blocking, const std::string& folder) {
  namespace capability = webshell::ext::capability;
  auto extensions = webshell::ext::register_extensions(app, [&blocking](std::function<void()> job) { blocking.post(std::move(job)); });
  webshell::ext::Settings settings;
  settings.capabilities = capability::Capabilities(
      {capability::Capability{"files", "", {"main"}, {capability::Permission{"fs", {"open", "write", "close"}, {{folder, capability::Reach::Below}}, {}}}}});
  extensions->configure(std::move(settings));
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse(argc, argv);
  webshell::ext::workers::Workers blocking(2, "probe-blocking");  // outlives the application
  webshell::Application application;
  webshell::App app = application.app();
  app.manage(std::make_shared<ProbeState>());
  if (!options.files.empty()) register_files(app, blocking, options.files);
  app.set_command_handler([app, &options](webshell::Request request, webshell::Reply reply) {
    handle(app, options, std::move(request), std::move(reply));
  });
  for (const char* event : {"probe:targeted", "probe:all", "probe:from-page"}) {
    app.listen(event, [app, name = std::string(event)](const webshell::Event& seen) {
      auto& state = app.state<ProbeState>();
      std::lock_guard lock(state.mutex);
      state.seen.push_back(name + (seen.target ? "@" + std::string(*seen.target) : std::string()) + " " +
                           std::string(seen.payload));
    });
  }
  app.add_window_event_hook([](webshell::App app, webshell::WindowEvent& event) {
    using Kind = webshell::WindowEvent::Kind;
    if (event.kind != Kind::CloseRequested && event.kind != Kind::Destroyed) {
      return;  // moves depend on the window manager
    }
    event.prevent_close = event.window == "panel";
    auto& state = app.state<ProbeState>();
    std::lock_guard lock(state.mutex);
    state.seen.push_back("window " + event.window + (event.kind == Kind::Destroyed ? " destroyed" : " close requested"));
  });
  app.set_setup_hook([&options](webshell::App app) -> common::Result<void> {
    if (options.fail_setup) {
      return common::err("the probe was told to fail");
    }
    return app.create_window(
        {.label = "panel", .page = "probe.html#panel", .title = "Probe panel", .width = 320, .height = 600, .focus = false});
  });

  webshell::Context context = webshell::build_context([&options] {
    webshell::Context built;
    built.info = {options.id, "Probe", "0.0.0"};
    built.windows.push_back({.label = "main", .page = "probe.html#" + options.page, .title = "Probe"});
    built.assets = probe::assets();
    return built;
  });
  application.run(std::move(context), [&options](webshell::App app, const webshell::RunEvent& event) {
    constexpr const char* kRestarted = "WEBSHELL_PROBE_RESTARTED";
    switch (event.kind) {
      case webshell::RunEvent::Kind::Ready:
        if (std::getenv(kRestarted) || app.failed_restart()) say("restarted as " + std::to_string(::getpid()));
        if (app.failed_restart()) say("failed restart: " + *app.failed_restart());
        say("ready");
        if (options.restart_once && !std::getenv(kRestarted)) {
          setenv(kRestarted, "1", 1);
          app.restart();
        }
        if ((options.restart_fails || !options.restart_into.empty()) && !app.failed_restart()) {
          std::error_code ignored;
          const auto self = std::filesystem::read_symlink("/proc/self/exe", ignored);
          auto kept = self;
          kept += ".previous";
          if (options.roll_back) std::filesystem::create_hard_link(self, kept, ignored);
          if (options.restart_fails) std::filesystem::remove(self, ignored);
          if (!options.restart_into.empty()) std::filesystem::rename(options.restart_into, self, ignored);
          app.restart([roll_back = options.roll_back, self, kept]() -> std::optional<std::string> {
            say("restart failed");
            if (!roll_back) return std::nullopt;
            std::error_code failed;
            std::filesystem::rename(kept, self, failed);
            if (failed) return std::nullopt;
            return "rolled back";
          });
        }
        break;
      case webshell::RunEvent::Kind::Reopen:
        say("reopen");
        break;
      case webshell::RunEvent::Kind::Exit:
        app.state<ProbeState>().pushers.clear();
        say("exit event " + std::to_string(event.exit_code));
        break;
    }
  });
}
