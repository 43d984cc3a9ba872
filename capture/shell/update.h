#pragma once

#include "common/result.h"
#include "webshell/ext/install.h"
#include "webshell/ext/updater.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The application's updates as the web UI drives them: which feed is asked with which headers, when
// an install is refused, how progress is reported and how install failures are named. The feed,
// download, signature check and install themselves are the updater extension's.
namespace shell {

// The answer of check_update when a newer release exists. `failed`: this release was installed, did
// not come up and was rolled back; the UI then says so and does not offer it again.
struct UpdateInfo {
  std::string version;
  std::optional<std::string> notes;
  bool failed = false;
};
void to_json(nlohmann::json& json, const UpdateInfo& info);

// The payload of "update:progress".
struct UpdateProgress {
  std::uint64_t downloaded = 0;
  std::optional<std::uint64_t> total;
  bool operator==(const UpdateProgress&) const = default;
};
void to_json(nlohmann::json& json, const UpdateProgress& progress);

// Why an update was not installed; text() is what apply_update answers.
struct ApplyError {
  enum class Kind { Busy, NotWritable, Other };
  Kind kind = Kind::Other;
  std::string other;  // the text of Other
  std::string text() const;
  bool operator==(const ApplyError&) const = default;
};

// The path the feed's address ends with when the UI gives a base address.
inline constexpr std::string_view kFeedPath =
    "/gw/app/update?target={{target}}&arch={{arch}}&current_version={{current_version}}";

// The feed address for a base address: the base without its trailing "/" followed by kFeedPath;
// nothing when the base is blank (only white space).
std::optional<std::string> feed_address(std::string_view base);

// Counts the bytes of a download and says when an "update:progress" event is due: each time the count
// has grown by at least 262,144 bytes since the last event.
class ProgressCounter {
 public:
  static constexpr std::uint64_t kStep = 262'144;
  std::optional<UpdateProgress> add(std::size_t chunk, std::optional<std::uint64_t> total);
  // The event sent once the archive is complete and verified.
  UpdateProgress final_event() const { return {received_, received_}; }

 private:
  std::uint64_t received_ = 0;
  std::uint64_t reported_ = 0;
};

// Maps a failed install step: permission denied, read-only file system and cross-device moves mean
// the application cannot be updated in place.
ApplyError map_install_error(const webshell::ext::install::Failure& failure);

// The install step of a downloaded, verified archive; answers its failure, if any.
using InstallStep = std::function<std::optional<webshell::ext::install::Failure>()>;

// What an update needs of the running application.
class UpdateHost {
 public:
  virtual ~UpdateHost() = default;
  virtual const webshell::ext::updater::Settings& configured() const = 0;  // the configuration's feed and key
  virtual webshell::ext::updater::Platform platform() const = 0;
  virtual std::filesystem::path install_folder() const = 0;  // the folder holding the programs
  virtual std::string program() const = 0;                   // the program that restart executes
  virtual std::vector<std::string> required_programs() const = 0;
  virtual bool any_busy() const = 0;
  virtual void show_main() = 0;  // brings the main window forward; nothing waits for it
  virtual void emit_progress(const UpdateProgress& progress) = 0;
  // Tells the UI that the update is installed and its new version is being started.
  virtual void emit_starting(const std::string& version) = 0;
  // Runs the install step with the index program stopped, mapping a failure with map_install_error.
  virtual std::optional<ApplyError> during_install(const InstallStep& step) = 0;
  // Ends the application and starts `program` in its place; if that start fails, `if_it_fails` runs:
  // it puts the previous programs back and answers the failed version, with which the previous
  // program is started again, or nothing when they could not be put back.
  virtual void restart(const std::filesystem::path& program,
                       std::function<std::optional<std::string>()> if_it_fails) = 0;
  virtual webshell::ext::install::FileSystem& file_system() = 0;
};

// The updater for a base address and token: the base's feed with a bearer token when the base is not
// blank, else the configured feed; "no update feed in this build" when there is neither.
common::Result<webshell::ext::updater::Updater> updater(const UpdateHost& host, std::string_view base,
                                                                  std::string_view token);

// check_update: the offered release, or nothing when there is no newer one; marked failed when it is
// the last update rolled back in the install folder.
common::Result<std::optional<UpdateInfo>> check_update(const UpdateHost& host, std::string_view base,
                                                                std::string_view token);

// At the start of the program, before anything else: rolls back an update that was left pending by a
// process that is gone (see install::settle), and says so on stderr.
void settle_update();
// Once the program is up: makes the update final when this program is its new version.
void confirm_update();

// apply_update: downloads, installs and restarts. Answers the text of a failure; nothing once the
// install succeeded and the host's restart has been asked for. One update runs at a time: a second
// one meanwhile answers "busy".
std::optional<std::string> apply_update(UpdateHost& host, std::string_view base, std::string_view token);

}  // namespace shell
