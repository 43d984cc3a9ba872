/*
 * Runs `setup_check` and `save_blocking` against a temporary data folder and a fake host whose
 * keychain can be made to fail or to hang. The tests look at the outcome from outside: the refusal
 * text, the bytes and modes in the folder, and the account entry in the fake keychain. A fixture
 * owns the sign-in and AI state that a `Services` refers to, and a test changes that state to
 * reach a guard. A successful save sets the sign-in up again in the background, so a test that
 * goes on to save again or to read the sign-in first waits on the host.
 */
#include "capture/setup_import/import.h"

#include "capture/ai/state.h"
#include "capture/calendar/client_config.h"
#include "capture/login/load.h"
#include "capture/login/secrets.h"
#include "capture/login/setup.h"
#include "capture/login/tests/fake_host.h"
#include "capture/setup_import/files.h"
#include "testing/support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <map>
#include <future>
#include <sstream>

namespace setup_import {
namespace {

namespace fs = std::filesystem;
using login::status::Status;

// The pair form is written byte for byte, so the tests compare the saved `ai.json` with this very
// string, with no newline added.
const std::string kGoogle = R"({"vendor":"google","google":{"project":"proj-1"},"signIn":{"domain":"acme.com"}})";
// Has no "vendor", so `kind_of` takes it for the clients file by its "google" key, whatever the
// file is called.
const std::string kClients = R"({"google":{"clientId":"gid","clientSecret":"gs"}})";
// Shares no top-level key with `kClients`, so laying one over the other must keep both entries.
const std::string kMicrosoft = R"({"microsoft":{"clientId":"m","tenantId":"t"}})";
// kMicrosoft with kClients laid over it, as saved.
const std::string kMerged =
    "{\n  \"google\": {\n    \"clientId\": \"gid\",\n    \"clientSecret\": \"gs\"\n  },\n"
    "  \"microsoft\": {\n    \"clientId\": \"m\",\n    \"tenantId\": \"t\"\n  }\n}\n";
// A hosted block without "site" is classed as the key form; its key must not show up in the saved
// file.
const std::string kKey = R"({"vendor":"zemly","zemly":{"server":"https://live.acme.com","key":"zemly_ak_new"}})";
// Already compact and with "site" before "server", so what `site_ai_text` writes is this string
// plus one newline.
const std::string kSite = R"({"vendor":"zemly","zemly":{"site":"https://account.acme.com","server":"https://live.acme.com"}})";

// A file that cannot be opened reads as an empty string, the same as an empty file; tests that
// care about the difference ask `fs::exists`.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Members are built in the order they are declared and destroyed in reverse: the temporary root
// comes first because the data folder's path is made from it, and it outlives the sign-in and the
// host that use the folder.
class SetupImport : public ::testing::Test {
 protected:
  // Loading starts in the body, once `login_` is fully built. The "app" folder is only named here,
  // so a test that wants files in it beforehand creates it first.
  SetupImport() : app_data_(root_ / "app"), host_(std::make_shared<login::testing::FakeHost>(app_data_)) {
    login::load::start(login_);
  }

  // Leaves `clients_saved` and `drop_calendar` at their defaults, that is, a calendar that lets go
  // without complaint. `busy_` is read through `this` at the time of the call, so flipping it
  // later also affects a `Services` already made.
  Services services() {
    return {login_, ai_, [this] { return busy_; }};
  }
  // Looks straight into the fake keychain, past the sign-in's own record; no value means that
  // there is no account entry.
  std::optional<std::string> saved_account() {
    return host_->store.value(login::secrets::kService, login::secrets::kAccountEntry);
  }
  void set_status(Status::Kind kind) {
    std::lock_guard lock(login_.inner_mutex);
    login_.inner.status = {kind, "", "", ""};
  }

  zemly::testing::TempDir root_;
  fs::path app_data_;
  std::shared_ptr<login::testing::FakeHost> host_;
  login::LoginState login_{host_};
  ai::AiState ai_;
  bool busy_ = false;
};

// Sets up several reasons to refuse at once, so that the message shows which guard comes first:
// the window, then a running meeting, then the sign-in's status, then a pending removal of an old
// sign-in.
TEST_F(SetupImport, RefusesInTheGuardsOrder) {
  const std::vector<SetupFile> files = {{"ai.json", kSite}};
  EXPECT_EQ(setup_check(services(), "panel", files).error(), "Only the main window can import setup files");
  busy_ = true;
  set_status(Status::Kind::SignedIn);
  EXPECT_EQ(setup_check(services(), "panel", files).error(), "Only the main window can import setup files");
  EXPECT_EQ(setup_check(services(), "main", files).error(), "Stop the meeting first, then import new setup files");
  busy_ = false;
  // Loading counts as signed in here: a save straight after another one is refused until the
  // sign-in has settled.
  for (const auto kind : {Status::Kind::Loading, Status::Kind::SigningIn, Status::Kind::SignedIn}) {
    set_status(kind);
    EXPECT_EQ(save_blocking(services(), "main", files).error(), "Sign out first, then import new setup files");
  }
  {
    std::lock_guard lock(login_.inner_mutex);
    // `NeedsSignIn` does not block an import by itself, which leaves the pending removal as the
    // only reason to refuse; with the count back at 0 the same status passes.
    login_.inner.status = {Status::Kind::NeedsSignIn, "", "a@acme.com", "expired"};
    login_.inner.pending_forgets = 1;
  }
  EXPECT_EQ(setup_check(services(), "main", files).error(),
            "Zemly is still removing the old sign-in. Try again in a moment");
  login_.inner.pending_forgets = 0;
  EXPECT_TRUE(setup_check(services(), "main", files));
  EXPECT_FALSE(fs::exists(app_data_ / "ai.json"));  // a check writes nothing
}

TEST_F(SetupImport, SavesAPairAndSetsTheSignInUpAgain) {
  fs::create_directories(app_data_);
  std::ofstream(app_data_ / "oauth-clients.json") << kMicrosoft;
  // A temporary file left by an interrupted save must neither block the new one nor survive it.
  std::ofstream(app_data_ / ".ai.json.tmp") << "stale";
  // Asked before any `ai.json` exists, so the AI keeps its default vendor. Without the reset after
  // a save, the same question further down would still get that default instead of the Google
  // configuration.
  ASSERT_TRUE(std::holds_alternative<ai::provider::Vendor>(ai_.vendor_in(app_data_)));  // the default, now kept

  // The clients file is given first on purpose: `classify` goes by content, not by position.
  ASSERT_TRUE(save_blocking(services(), "main", {{"oauth-clients.json", kClients}, {"ai.json", kGoogle}}));
  EXPECT_EQ(read(app_data_ / "ai.json"), kGoogle);
  EXPECT_EQ(read(app_data_ / "oauth-clients.json"), kMerged);
  for (const auto* name : {"ai.json", "oauth-clients.json"}) {
    struct stat info {};
    ASSERT_EQ(::stat((app_data_ / name).c_str(), &info), 0);
    // Only the permission bits are compared; both files must be readable and writable by their
    // owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u) << name;
  }
  EXPECT_FALSE(fs::exists(app_data_ / ".ai.json.tmp"));
  EXPECT_FALSE(fs::exists(app_data_ / ".oauth-clients.json.tmp"));
  // The AI reads the new file, and the sign-in was set up from it.
  const auto vendor = ai_.vendor_in(app_data_);
  ASSERT_TRUE(std::holds_alternative<ai::provider::Vendor>(vendor));
  EXPECT_TRUE(std::holds_alternative<ai::google::Config>(std::get<ai::provider::Vendor>(vendor)));
  // The new setup is finished in the background, so the wait comes before the look at the
  // sign-in's record, and the lock is taken only after the wait.
  host_->wait_for("signedOut");
  std::lock_guard lock(login_.inner_mutex);
  EXPECT_NE(login_.inner.login_setup(), nullptr);
}

// The calendar belongs to the company that connected it: every import that changes the company
// disconnects it before any file is written, a hosted account's setup in between included; the same
// company's setup again keeps it.
TEST_F(SetupImport, AnotherCompanysSetupDisconnectsTheCalendarFirst) {
  const std::string other = R"({"vendor":"google","google":{"project":"proj-2"},"signIn":{"domain":"globex.com"}})";
  // Differs from `kGoogle` in its project as well as in the case of its domain: the company is
  // told by the domain, compared without regard to case.
  const std::string same_in_capitals = R"({"vendor":"google","google":{"project":"proj-3"},"signIn":{"domain":"ACME.COM"}})";
  const auto pair = [](const std::string& ai) { return std::vector<SetupFile>{{"ai.json", ai}, {"oauth-clients.json", kClients}}; };
  struct Step {
    std::string what;
    std::vector<SetupFile> files;
    bool disconnects;
  };
  // The steps build on each other, since each is judged against the setup that the one before it
  // left in the folder. Reordering them changes the expected values.
  const Step steps[] = {
      {"a first setup, after the built-in hosted account", pair(kGoogle), true},
      {"the same company again", pair(kGoogle), false},
      {"the same company, its domain in capitals", pair(same_in_capitals), false},
      {"a hosted account's website", {{"ai.json", kSite}}, true},
      {"the same hosted account", {{"ai.json", kSite}}, false},
      {"another company after the hosted account", pair(other), true},
      {"the first company again", pair(kGoogle), true},
  };
  std::vector<std::string> ai_files;  // what ai.json held at each disconnect
  auto with_calendar = services();
  // Notes what `ai.json` holds at the moment of the call, which shows whether the disconnect came
  // before or after the write.
  with_calendar.drop_calendar = [&](const std::atomic<bool>&) -> std::optional<std::string> {
    ai_files.push_back(fs::exists(app_data_ / "ai.json") ? read(app_data_ / "ai.json") : "");
    return std::nullopt;
  };
  // Starts empty to match the empty string noted by the first step, when there is no `ai.json`
  // yet.
  std::string current;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    // The previous save started a new load, and a save during loading would be refused with the
    // sign-out message.
    host_->wait_for_load();
    const auto before = ai_files.size();
    const auto saved = save_blocking(with_calendar, "main", step.files);
    ASSERT_TRUE(saved) << saved.error();
    // Counts the calls made by this step alone: the first step takes the list from 0 to 1, the
    // second leaves it at 1.
    ASSERT_EQ(ai_files.size() - before, step.disconnects ? 1u : 0u);
    if (step.disconnects) EXPECT_EQ(ai_files.back(), current) << "disconnected after the new files were written";
    current = read(app_data_ / "ai.json");
  }
}

// A calendar that cannot be disconnected (its keyring's unlock turned down) keeps the company's
// setup in place: nothing is imported.
TEST_F(SetupImport, AnImportWhoseCalendarStaysConnectedImportsNothing) {
  const std::string other = R"({"vendor":"google","google":{"project":"proj-2"},"signIn":{"domain":"globex.com"}})";
  // The first import uses the default `drop_calendar`, which succeeds, so there is a company's
  // setup in place to be kept.
  ASSERT_TRUE(save_blocking(services(), "main", {{"ai.json", kGoogle}, {"oauth-clients.json", kClients}}));
  host_->wait_for_load();
  auto refused = services();
  refused.drop_calendar = [](const std::atomic<bool>&) -> std::optional<std::string> {
    return "keychain: the keyring is locked";
  };
  const auto saved = save_blocking(refused, "main", {{"ai.json", other}, {"oauth-clients.json", kClients}});
  ASSERT_FALSE(saved);
  // The reason returned by `drop_calendar` is passed on in parentheses after the import's own
  // sentence.
  EXPECT_EQ(saved.error(),
            "The calendar of the previous setup could not be disconnected, so nothing was imported (keychain: the "
            "keyring is locked)");
  EXPECT_EQ(read(app_data_ / "ai.json"), kGoogle);
  // The hosted form goes through the same gate as the pair.
  EXPECT_FALSE(save_blocking(refused, "main", {{"ai.json", kSite}}));
  EXPECT_EQ(read(app_data_ / "ai.json"), kGoogle);
}

// The clients the sign-in reads from the file's text: the Microsoft ids and the Google client id.
std::string clients_in(const std::optional<std::string>& text) {
  const auto microsoft = login::setup::microsoft_ids(text);
  const auto google = calendar::client_config::client_from(text, true);
  // The Google part brings its own leading space, so a file with Google alone gives " google gid",
  // as the trailing comma case expects.
  return (microsoft ? "microsoft " + microsoft->client.id : "") + (google ? " google " + google->id : "");
}

TEST_F(SetupImport, NeverDropsAClientTheAppCanUseFromTheCurrentFile) {
  // An entry without its outer braces, so that each case can wrap it in a different file.
  const std::string microsoft =
      R"("microsoft":{"tenantId":"11111111-2222-3333-4444-555555555555","clientId":"66666666-7777-8888-9999-000000000000"})";
  const std::string both = "microsoft 66666666-7777-8888-9999-000000000000 google gid";
  const std::string nested = std::string(200, '[') + std::string(200, ']');
  struct Case {
    std::string what;
    std::string current;
    std::string expected;  // the clients afterwards, or the refusal
  };
  // In the first three cases the strict reader accepts the current file and its Microsoft entry is
  // carried over. In the others it does not, and `nothing_usable_lost` decides: with the trailing
  // comma no Microsoft ids are found, so the file is replaced, while the deep and the large file
  // still yield them and `kClients` names no Microsoft. The large one has 70,000 bytes of padding
  // against a limit of 65,536.
  const std::vector<Case> cases = {
      {"plain", "{" + microsoft + "}", both},
      {"a byte-order mark before it", "\xEF\xBB\xBF{" + microsoft + "}", both},
      {"an entry named twice, the last one read", R"({"microsoft":{},)" + microsoft + "}", both},
      // The sign-in cannot read it either: nothing usable is lost when it is replaced.
      {"a trailing comma", "{" + microsoft + ",}", " google gid"},
      {"nested deeper than a setup file may be", "{" + microsoft + R"(,"x":)" + nested + "}",
       "oauth-clients.json: the Microsoft sign-in already set up cannot be kept. Pick a file that names it too"},
      {"larger than a setup file may be", "{" + microsoft + R"(,"pad":")" + std::string(70'000, 'p') + "\"}",
       "oauth-clients.json: the Microsoft sign-in already set up cannot be kept. Pick a file that names it too"},
  };
  fs::create_directories(app_data_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(app_data_ / "oauth-clients.json", std::ios::trunc | std::ios::binary) << c.current;
    const std::vector<SetupFile> files = {{"ai.json", kGoogle}, {"oauth-clients.json", kClients}};
    // The check writes nothing, so the save that follows meets the same current file and must give
    // the same answer.
    const auto checked = setup_check(services(), "main", files);
    const auto saved = save_blocking(services(), "main", files);
    EXPECT_EQ(checked ? "ok" : checked.error(), saved ? "ok" : saved.error());
    EXPECT_EQ(saved ? clients_in(read(app_data_ / "oauth-clients.json")) : saved.error(), c.expected);
    // A refusal leaves the current file as it was, down to the last byte.
    if (!saved) EXPECT_EQ(read(app_data_ / "oauth-clients.json"), c.current);
    if (saved) host_->wait_for("signedOut");  // the sign-in set up again has read the keychain
  }
}

TEST_F(SetupImport, TheCheckRefusesWhatTheSaveWouldRefuse) {
  // 20 KiB of tiny values, laid out one to a line when saved.
  std::string padded = R"({"google":{"clientId":"gid","clientSecret":"gs"},"x":[1)";
  // As picked, the list is about 20,000 bytes and within the limit. Saved with two-space indent,
  // each value takes a line of 7 bytes (four spaces, the digit, a comma, a newline), so 10,001 of
  // them come to about 70,000 bytes, over 65,536.
  for (int i = 0; i < 10'000; ++i) padded += ",1";
  padded += "]}";
  const std::vector<SetupFile> files = {{"ai.json", kGoogle}, {"oauth-clients.json", padded}};
  EXPECT_EQ(setup_check(services(), "main", files).error(), "oauth-clients.json: larger than 64 KiB when saved");
  EXPECT_EQ(save_blocking(services(), "main", files).error(), "oauth-clients.json: larger than 64 KiB when saved");
  // The merged text is made and measured before the first write, so `ai.json` is not left behind
  // without its partner.
  EXPECT_FALSE(fs::exists(app_data_ / "ai.json"));
}

// The data folder made read-only as a mount does it: permissions alone do not stop root, which the
// suites run as.
class ReadOnlyFolder {
 public:
  explicit ReadOnlyFolder(fs::path folder) : folder_(std::move(folder)) {
    // Two calls are needed: the first binds the folder onto itself to make it a mount point, and
    // the second turns that mount read-only, because Linux ignores the read-only flag on a first
    // bind.
    made_ = ::mount(folder_.c_str(), folder_.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
            ::mount(nullptr, folder_.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
  }
  // Also undoes a bind whose remount failed. Detaching works while the folder is still in use and
  // leaves the files beneath untouched.
  ~ReadOnlyFolder() { ::umount2(folder_.c_str(), MNT_DETACH); }
  // A copy would unmount the same folder a second time.
  ReadOnlyFolder(const ReadOnlyFolder&) = delete;
  ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;
  bool made() const { return made_; }

 private:
  fs::path folder_;
  bool made_ = false;
};

// What is in the data folder: each entry's name, with its text or "(folder)".
std::map<std::string, std::string> folder_contents(const fs::path& folder) {
  std::map<std::string, std::string> contents;
  // Looks at one level only. The map sorts by name, so two listings compare equal whatever order
  // the file system returns.
  for (const auto& entry : fs::directory_iterator(folder)) {
    contents[entry.path().filename()] = entry.is_directory() ? "(folder)" : read(entry.path());
  }
  return contents;
}

TEST_F(SetupImport, ASaveThatCannotBeCompletedChangesNothingAndTheCheckSaysSoFirst) {
  // Another vendor than `kGoogle`, so an `ai.json` that was overwritten shows up in the
  // comparison.
  const std::string azure = R"({"vendor":"azure","azure":{"endpoint":"https://acme.cognitiveservices.azure.com"}})";
  struct Case {
    std::string what;
    std::string refusal;
    std::function<void()> prepare;
    bool read_only = false;
  };
  // In the first case only the second file is blocked and `ai.json` could be written, which proves
  // that one bad target stops both.
  const std::vector<Case> cases = {
      {"a folder where oauth-clients.json goes", "oauth-clients.json: cannot be saved",
       [&] {
         std::ofstream(app_data_ / "ai.json") << azure;
         fs::create_directories(app_data_ / "oauth-clients.json");
       }},
      {"a folder where ai.json goes", "ai.json: cannot be saved",
       [&] {
         fs::create_directories(app_data_ / "ai.json");
         std::ofstream(app_data_ / "oauth-clients.json") << kMicrosoft;
       }},
      {"a read-only data folder", "ai.json: cannot be saved",
       [&] {
         std::ofstream(app_data_ / "ai.json") << azure;
         std::ofstream(app_data_ / "oauth-clients.json") << kMicrosoft;
       },
       true},
  };
  // The clients file goes by another name here, yet the refusals say "oauth-clients.json": they
  // name the file to be written, not the one picked.
  const std::vector<SetupFile> files = {{"ai.json", kGoogle}, {"c.json", kClients}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(app_data_);
    fs::create_directories(app_data_);
    c.prepare();
    const auto before = folder_contents(app_data_);
    // Declared inside the loop so that the mount is gone before the next case empties the folder,
    // and filled only after `prepare` has written its files.
    std::optional<ReadOnlyFolder> read_only;
    if (c.read_only) {
      read_only.emplace(app_data_);
      ASSERT_TRUE(read_only->made()) << "a read-only bind mount needs root";
    }
    const auto checked = setup_check(services(), "main", files);
    EXPECT_EQ(checked ? "the preview" : checked.error(), c.refusal);
    const auto saved = save_blocking(services(), "main", files);
    EXPECT_EQ(saved ? "saved" : saved.error(), c.refusal);
    EXPECT_EQ(folder_contents(app_data_), before);  // no file changed, no temporary file left
    // The next case must not meet a sign-in that is still loading, which would be refused before
    // its files are looked at.
    host_->wait_for_load();
  }

  const zemly::testing::TempDir other;
  std::ofstream(other / "file") << "x";
  // The data folder's path is an ordinary file, so making the folder fails even for root.
  login::LoginState login(std::make_shared<login::testing::FakeHost>(other / "file"));
  const Services elsewhere{login, ai_, [] { return false; }};
  for (const auto& picked : {std::vector<SetupFile>{{"ai.json", kSite}}, files}) {
    EXPECT_EQ(setup_check(elsewhere, "main", picked).error(), "The app-data folder cannot be created");
    EXPECT_EQ(save_blocking(elsewhere, "main", picked).error(), "The app-data folder cannot be created");
  }
}

TEST_F(SetupImport, ASetupFileThatIsALinkIsWrittenWhereTheLinkLeads) {
  const zemly::testing::TempDir managed;
  fs::create_directories(app_data_);
  std::ofstream(managed / "clients.json") << kMicrosoft;
  // Replacing the path itself would turn the link into a plain file and leave the managed copy out
  // of date; the checks below look at both ends.
  fs::create_symlink(managed / "clients.json", app_data_ / "oauth-clients.json");
  // A relative link to a file not made yet.
  fs::create_symlink(fs::relative(managed / "ai-setup.json", app_data_), app_data_ / "ai.json");

  const std::vector<SetupFile> files = {{"ai.json", kGoogle}, {"oauth-clients.json", kClients}};
  ASSERT_TRUE(setup_check(services(), "main", files));
  ASSERT_TRUE(save_blocking(services(), "main", files));
  EXPECT_TRUE(fs::is_symlink(app_data_ / "oauth-clients.json"));
  EXPECT_TRUE(fs::is_symlink(app_data_ / "ai.json"));
  EXPECT_EQ(read(managed / "ai-setup.json"), kGoogle);
  EXPECT_EQ(read(managed / "clients.json"), kMerged);
  // The two are `clients.json` and the `ai-setup.json` that the save created through the dangling
  // link.
  EXPECT_EQ(folder_contents(managed.path()).size(), 2u);  // no temporary file left beside them
  host_->wait_for_load();
}

TEST_F(SetupImport, TheKeyFormPutsTheKeyInTheKeychainOnly) {
  ASSERT_TRUE(save_blocking(services(), "main", {{"ai.json", kKey}}));
  // Rebuilt from the server alone by `account_ai_text`, not copied from the picked text, which
  // holds the key.
  EXPECT_EQ(read(app_data_ / "ai.json"), "{\"vendor\":\"zemly\",\"zemly\":{\"server\":\"https://live.acme.com\"}}\n");
  EXPECT_EQ(saved_account(), R"({"server":"https://live.acme.com","key":"zemly_ak_new"})");

  ASSERT_TRUE(save_blocking(services(), "main", {{"ai.json", kSite}}));
  EXPECT_EQ(read(app_data_ / "ai.json"),
            "{\"vendor\":\"zemly\",\"zemly\":{\"site\":\"https://account.acme.com\",\"server\":\"https://live.acme.com\"}}\n");
  EXPECT_TRUE(saved_account());  // the website form leaves the keychain alone
}

TEST_F(SetupImport, TheKeyFormRollsTheKeychainBackWhenTheFileCannotFollow) {
  // A folder in the file's place makes the write fail after the new key has reached the keychain,
  // which is the point where a rollback is due.
  fs::create_directories(app_data_ / "ai.json");
  host_->store.write(login::secrets::kService, login::secrets::kAccountEntry, R"({"server":"https://old.acme.com","key":"zemly_ak_old"})");
  EXPECT_EQ(save_blocking(services(), "main", {{"ai.json", kKey}}).error(), "ai.json: cannot be saved");
  EXPECT_EQ(saved_account(), R"({"server":"https://old.acme.com","key":"zemly_ak_old"})");

  // With no earlier entry, rolling back means removing the new one.
  host_->store.remove(login::secrets::kService, login::secrets::kAccountEntry);
  EXPECT_EQ(save_blocking(services(), "main", {{"ai.json", kKey}}).error(), "ai.json: cannot be saved");
  EXPECT_EQ(saved_account(), std::nullopt);

  // There is still no earlier entry, so the rollback depends on the remove that now fails, and the
  // message has to admit it.
  host_->store.fail_removes("keychain: locked");
  EXPECT_EQ(save_blocking(services(), "main", {{"ai.json", kKey}}).error(),
            "ai.json: cannot be saved, and the previous key could not be put back. Import the setup file again");

  // The old entry is read before it is overwritten, since it is what a rollback would put back; if
  // it cannot be read, the import stops there.
  host_->store.fail_reads("keychain: locked");
  EXPECT_EQ(save_blocking(services(), "main", {{"ai.json", kKey}}).error(),
            "The saved key could not be read on this computer (keychain: locked)");
  // Reads work again, so that the import gets as far as the failing write.
  host_->store.fail_reads(std::nullopt);
  host_->store.fail_writes("keychain: locked");
  EXPECT_EQ(save_blocking(services(), "main", {{"ai.json", kKey}}).error(),
            "The key could not be saved on this computer (keychain: locked)");
}

TEST_F(SetupImport, ACancelEndsTheKeyFormsWaitForTheKeyring) {
  using namespace std::chrono_literals;
  login_.cancel = true;  // left by an earlier sign-out: a new import starts afresh
  host_->store.hold_writes();  // a locked keyring whose unlock prompt nobody answers
  // Runs on its own thread because the save blocks for as long as the keyring is held.
  auto saved = std::async(std::launch::async, [this] { return save_blocking(services(), "main", {{"ai.json", kKey}}); });
  // The cancel may come only once the save is waiting: an import clears an older cancel when it
  // starts, so an earlier one would be lost.
  ASSERT_TRUE(host_->store.wait_until_held());
  login_.cancel = true;
  ASSERT_EQ(saved.wait_for(20s), std::future_status::ready) << "the cancel did not end the wait";
  EXPECT_EQ(saved.get().error(), "The key could not be saved on this computer (keychain: the keyring is locked)");
  // The cancelled import must have let go of the gate, or later keychain work would be stuck
  // behind it.
  std::unique_lock gate(login_.gate, std::try_to_lock);
  EXPECT_TRUE(gate.owns_lock());
  // The key is saved before the file, so a wait cut short at the keychain leaves no `ai.json`.
  EXPECT_FALSE(fs::exists(app_data_ / "ai.json"));
}

}  // namespace
}  // namespace setup_import
