/*
 * Sorts a recording process into a known meeting app, a known browser, a system process or some
 * other app. classify treats empty inputs as absent, then tries its rules in a fixed order and
 * stops at the first that fits. With an application identifier the table of known apps decides;
 * without one a few process names do. On Linux, app_id_for_process first turns a process name into
 * an identifier from that table, so both routes end at the same row.
 */
#include "capture-core/meeting_detect/classify.h"

#include <array>
#include <initializer_list>

namespace capture_core::meeting_detect {
namespace {

struct KnownApp {
  std::string_view key;
  std::string_view name;
  std::initializer_list<std::string_view> bundle_ids;
  std::initializer_list<std::string_view> process_names;
  AppKind kind;
};

// The order decides which row wins.
const std::array<KnownApp, 11> kKnownApps{{
    {"us.zoom.xos", "Zoom", {"us.zoom.xos"}, {"zoom.us"}, AppKind::Meeting},
    {"com.microsoft.teams", "Teams", {"com.microsoft.teams", "com.microsoft.teams2"}, {}, AppKind::Meeting},
    {"com.tinyspeck.slackmacgap", "Slack", {"com.tinyspeck.slackmacgap"}, {}, AppKind::Meeting},
    {"com.apple.FaceTime", "FaceTime", {"com.apple.FaceTime", "com.apple.avconferenced"}, {"avconferenced"},
     AppKind::Meeting},
    {"com.cisco.webex", "Webex", {"com.cisco.webex", "com.cisco.webexmeetingsapp", "com.webex"}, {}, AppKind::Meeting},
    {"com.google.Chrome", "Chrome", {"com.google.Chrome"}, {}, AppKind::Browser},
    {"com.apple.Safari", "Safari", {"com.apple.WebKit.GPU", "com.apple.Safari"}, {}, AppKind::Browser},
    {"com.microsoft.edgemac", "Edge", {"com.microsoft.edgemac"}, {}, AppKind::Browser},
    {"com.brave.Browser", "Brave", {"com.brave.Browser"}, {}, AppKind::Browser},
    {"company.thebrowser.Browser", "Arc", {"company.thebrowser.Browser"}, {}, AppKind::Browser},
    {"org.mozilla.firefox", "Firefox", {"org.mozilla.firefox"}, {}, AppKind::Browser},
}};

// Linux process names of the table's apps. Names are as the kernel keeps them, cut to 15 bytes.
struct LinuxName {
  std::string_view comm;
  std::string_view app_id;
};
// Each app_id has to be a bundle id in kKnownApps, or classify would report the app as Other under
// the raw identifier.
constexpr std::array<LinuxName, 15> kLinuxNames{{
    {"zoom", "us.zoom.xos"},
    {"ZoomWebviewHost", "us.zoom.xos"},
    {"teams", "com.microsoft.teams"},
    {"teams-for-linux", "com.microsoft.teams"},
    {"slack", "com.tinyspeck.slackmacgap"},
    {"webex", "com.cisco.webex"},
    {"CiscoCollabHost", "com.cisco.webex"},
    {"chrome", "com.google.Chrome"},
    {"google-chrome", "com.google.Chrome"},
    {"chromium", "com.google.Chrome"},
    {"msedge", "com.microsoft.edgemac"},
    {"brave", "com.brave.Browser"},
    {"firefox", "org.mozilla.firefox"},
    {"firefox-esr", "org.mozilla.firefox"},
    {"firefox-bin", "org.mozilla.firefox"},
}};

// The sound servers of a Linux desktop, by process name: they record for the system, never for a
// meeting. (On Linux no process has a bundle id, so a rule that reads every nameless-bundle program whose
// name ends in "d" as a daemon would silence recorders and chat apps alike.)
constexpr std::array<std::string_view, 7> kSoundDaemons{
    "pulseaudio", "pipewire", "pipewire-pulse", "pipewire-media-", "wireplumber", "jackd", "jackdbus"};

// classify answers System for these ids, so Detector::observe opens no session for them.
const std::array<std::string_view, 2> kOwnIds{"com.vostrane.zemly.kest", "com.vostrane.zemly.capture"};

bool contains(std::initializer_list<std::string_view> list, std::string_view value) {
  for (std::string_view item : list) {
    if (item == value) return true;
  }
  return false;
}

// Equal to the id, or the id followed by "." and more.
bool matches_bundle(std::string_view bundle_id, std::string_view known) {
  // The dot keeps apart ids that merely begin alike: "com.webex" takes in "com.webex.meetings",
  // but "com.microsoft.teams" does not take in "com.microsoft.teams2", which therefore has its own
  // entry.
  return bundle_id == known || (bundle_id.size() > known.size() && bundle_id.starts_with(known) &&
                                bundle_id[known.size()] == '.');
}

AppInfo from_row(const KnownApp& row) { return {std::string(row.key), std::string(row.name), row.kind}; }

// Null for a key without a row, so the literal keys that classify dereferences must stay in the
// table.
const KnownApp* row_with_key(std::string_view key) {
  for (const KnownApp& row : kKnownApps) {
    if (row.key == key) return &row;
  }
  return nullptr;
}

}  // namespace

std::string_view kind_word(AppKind kind) {
  switch (kind) {
    case AppKind::Meeting:
      return "meeting";
    case AppKind::Browser:
      return "browser";
    case AppKind::Other:
      return "other";
    case AppKind::System:
      return "system";
  }
  return "other";
}

AppInfo classify(const std::optional<std::string>& bundle_id_in, const std::optional<std::string>& name_in) {
  const std::optional<std::string> bundle_id = bundle_id_in && !bundle_id_in->empty() ? bundle_id_in : std::nullopt;
  const std::optional<std::string> name = name_in && !name_in->empty() ? name_in : std::nullopt;
  const std::string shown = name.value_or("");

  if (bundle_id) {
    const std::string& id = *bundle_id;
    for (std::string_view own : kOwnIds) {
      if (id == own) return {id, shown, AppKind::System};
    }
    for (const KnownApp& row : kKnownApps) {
      // The process name can match although the identifier is unlisted: an unknown identifier with
      // the name "zoom.us" still gives Zoom.
      bool matched = name && contains(row.process_names, *name);
      for (std::string_view known : row.bundle_ids) matched = matched || matches_bundle(id, known);
      if (matched) return from_row(row);
    }
    // Has to follow the table, which holds Safari and FaceTime under the same prefix; tested
    // earlier, this rule would turn both into System.
    if (id.starts_with("com.apple.")) return {id, shown, AppKind::System};
    if (name) return {id, *name, AppKind::Other};
    // With no process name, the last part of the identifier is shown: "org.example.Recorder" gives
    // "Recorder", and an identifier without a dot is shown whole.
    const auto dot = id.rfind('.');
    return {id, dot == std::string::npos ? id : id.substr(dot + 1), AppKind::Other};
  }

  if (!name) return {"", "", AppKind::System};
  // Without an identifier the table's process_names are not searched, so a process name added
  // there needs its own line here to count.
  if (*name == "avconferenced") return from_row(*row_with_key("com.apple.FaceTime"));
  if (*name == "zoom.us") return from_row(*row_with_key("us.zoom.xos"));
  // Whole names are compared, which is why "pipewire-media-" is listed in its 15-byte cut form.
  for (std::string_view daemon : kSoundDaemons) {
    if (*name == daemon) return {"", *name, AppKind::System};
  }
  // The process name doubles as the key, so such an app is muted and tracked by its process name.
  return {*name, *name, AppKind::Other};
}

std::optional<std::string> app_id_for_process(std::string_view comm) {
  for (const LinuxName& entry : kLinuxNames) {
    if (entry.comm == comm) return std::string(entry.app_id);
  }
  return std::nullopt;
}

}  // namespace capture_core::meeting_detect
