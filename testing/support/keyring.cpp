#include "keyring.h"

#include <libsecret/secret.h>

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

namespace zemly::testing {
namespace {

struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct ListFree {
  void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};
struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
struct VariantUnref {
  void operator()(GVariant* variant) const { g_variant_unref(variant); }
};
using Error = std::unique_ptr<GError, ErrorFree>;

const char* message(const Error& error) { return error ? error->message : ""; }

// The password scripts/testenv gives the keyring.
constexpr char kPassword[] = "zemly-test";

}  // namespace

void lock_keyring() {
  GError* raw = nullptr;
  const std::unique_ptr<SecretService, ObjectUnref> service(
      secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &raw));
  const Error unreachable(raw);
  ASSERT_NE(service, nullptr) << message(unreachable);
  const std::unique_ptr<GList, ListFree> collections(secret_service_get_collections(service.get()));
  ASSERT_NE(collections, nullptr);
  raw = nullptr;
  secret_service_lock_sync(service.get(), collections.get(), nullptr, nullptr, &raw);
  const Error refused(raw);
  ASSERT_EQ(refused, nullptr) << message(refused);
}

pid_t keyring_service_pid() {
  GError* raw = nullptr;
  const std::unique_ptr<GDBusConnection, ObjectUnref> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
  const Error unreachable(raw);
  if (!bus) return 0;
  // Asked of the bus itself: a name that nobody owns is not started for this question.
  const std::unique_ptr<GVariant, VariantUnref> answer(g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "GetConnectionUnixProcessID", g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &raw));
  const Error unowned(raw);
  if (!answer) return 0;
  guint32 pid = 0;
  g_variant_get(answer.get(), "(u)", &pid);
  return static_cast<pid_t>(pid);
}

bool keyring_service_kept(pid_t pid) {
  // A service that aborts does so while it handles what it was sent; give it the moment it takes.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  return pid != 0 && ::kill(pid, 0) == 0 && keyring_service_pid() == pid;
}

namespace {
// The shell words that leave the prompt's window in $window, if there is one now.
const std::string kPromptNow = "window=$(xdotool search --onlyvisible --class gcr-prompter 2>/dev/null | head -n 1)";
// The same, waiting up to 30 s. A search fails outright when a window goes while it looks (a prompt
// just answered), so it is asked again rather than waited on with --sync.
const std::string kFindPrompt =
    "for i in $(seq 300); do " + kPromptNow + "; [ -n \"$window\" ] && break; sleep 0.1; done; [ -n \"$window\" ]";
}  // namespace

bool unlock_prompt_shown() { return std::system(kFindPrompt.c_str()) == 0; }

bool unlock_prompt_up() { return std::system((kPromptNow + "; [ -n \"$window\" ]").c_str()) == 0; }

bool answer_unlock_prompt() {
  const std::string command = kFindPrompt + " && xdotool windowactivate --sync \"$window\" && " +
                              "xdotool type --delay 20 '" + kPassword + "' && xdotool key Return";
  return std::system(command.c_str()) == 0;
}

bool refuse_unlock_prompt() {
  const std::string command =
      kFindPrompt + " && xdotool windowactivate --sync \"$window\" && xdotool key Escape";
  return std::system(command.c_str()) == 0;
}

}  // namespace zemly::testing
