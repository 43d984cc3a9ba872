#include "capture/keychain/keychain.h"

#include <libsecret/secret.h>
#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <variant>

namespace keychain {
namespace {

using Clock = std::chrono::steady_clock;

const SecretSchema* schema() {
  static const SecretSchema kSchema = {
      "com.vostrane.zemly.kest.Password",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &kSchema;
}

struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct ListFree {
  void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};
// A list whose elements belong to someone else.
struct ListShellFree {
  void operator()(GList* list) const { g_list_free(list); }
};
struct HashUnref {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
struct SecretValueUnref {
  void operator()(SecretValue* value) const { secret_value_unref(value); }
};
struct ContextUnref {
  void operator()(GMainContext* context) const { g_main_context_unref(context); }
};
struct LoopUnref {
  void operator()(GMainLoop* loop) const { g_main_loop_unref(loop); }
};
struct SourceUnref {
  void operator()(GSource* source) const { g_source_unref(source); }
};

Failure locked() { return Failure{"keychain: the keyring is locked", kLocked}; }

// No default keyring yet: the same prompt that unlocks one makes it.
Failure no_keyring() { return Failure{"keychain: there is no default keyring", kLocked}; }

Failure failure(GError* error) {
  if (error && error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED) return locked();
  int status = kUnavailable;
  if (error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) status = kCancelled;
  return Failure{std::string("keychain: ") + (error ? error->message : "unknown error"), status};
}

using Collection = std::unique_ptr<SecretCollection, ObjectUnref>;

// The service's default keyring; a null one when there is none.
std::variant<Collection, Failure> default_collection(SecretService* secrets) {
  GError* raw = nullptr;
  Collection collection(
      secret_collection_for_alias_sync(secrets, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &raw));
  const std::unique_ptr<GError, ErrorFree> error(raw);
  if (error) return failure(error.get());
  return collection;
}

// How often a waiting call looks at its stop flag.
constexpr auto kStopPoll = std::chrono::milliseconds(50);

// Makes a main context this thread's default for its lifetime.
class ThreadDefault {
 public:
  explicit ThreadDefault(GMainContext* context) : context_(context) { g_main_context_push_thread_default(context_); }
  ~ThreadDefault() { g_main_context_pop_thread_default(context_); }
  ThreadDefault(const ThreadDefault&) = delete;
  ThreadDefault& operator=(const ThreadDefault&) = delete;

 private:
  GMainContext* context_;
};

// The answer to one keyring prompt. It may come long after every call that waited for it gave up.
class Answer {
 public:
  void give(Done done) {
    {
      std::lock_guard lock(mutex_);
      done_ = std::move(done);
    }
    came_.notify_all();
  }
  bool given() const {
    std::lock_guard lock(mutex_);
    return done_.has_value();
  }
  // The answer, or nothing when `stop` was set or `until` passed first.
  std::optional<Done> wait(const std::atomic<bool>& stop, Clock::time_point until) const {
    std::unique_lock lock(mutex_);
    while (!done_ && !stop && Clock::now() < until) came_.wait_for(lock, kStopPoll);
    return done_;
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable came_;
  std::optional<Done> done_;
};

using Held = std::shared_ptr<Answer>;

// A main loop on the thread "keyring", where the keyring's prompts are asked and answered. A prompt
// is never dismissed from here: the desktop's keyring service aborts when a client dismisses the
// unlock prompt it asked for. So a call that stops waiting leaves the prompt to the user, and this
// loop, which outlives the call, takes the late answer.
class PromptLoop {
 public:
  PromptLoop()
      : context_(g_main_context_new()), loop_(g_main_loop_new(context_.get(), FALSE)), thread_([this] { run(); }) {}
  ~PromptLoop() {
    post([loop = loop_.get()] { g_main_loop_quit(loop); });
    thread_.join();
  }
  PromptLoop(const PromptLoop&) = delete;
  PromptLoop& operator=(const PromptLoop&) = delete;

  // Runs the job on the loop's thread, always later (never on the caller's thread).
  void post(std::function<void()> job) {
    using Job = std::function<void()>;
    const std::unique_ptr<GSource, SourceUnref> idle(g_idle_source_new());
    g_source_set_callback(
        idle.get(),
        [](gpointer data) -> gboolean {
          (*static_cast<Job*>(data))();
          return G_SOURCE_REMOVE;
        },
        std::make_unique<Job>(std::move(job)).release(),
        [](gpointer data) { const std::unique_ptr<Job> owned(static_cast<Job*>(data)); });
    g_source_attach(idle.get(), context_.get());
  }

 private:
  void run() {
    pthread_setname_np(pthread_self(), "keyring");
    const ThreadDefault on_this_thread(context_.get());
    g_main_loop_run(loop_.get());
  }

  std::unique_ptr<GMainContext, ContextUnref> context_;
  std::unique_ptr<GMainLoop, LoopUnref> loop_;
  std::thread thread_;
};

// Gives the answer held in the callback's data, which the callback owns from then on.
void give(gpointer data, Done done) {
  const std::unique_ptr<Held> held(static_cast<Held*>(data));
  (*held)->give(std::move(done));
}

void on_unlocked(GObject* source, GAsyncResult* result, gpointer data) {
  GError* raw = nullptr;
  const gint unlocked = secret_service_unlock_finish(SECRET_SERVICE(source), result, nullptr, &raw);
  const std::unique_ptr<GError, ErrorFree> error(raw);
  // A prompt the user dismissed unlocks nothing.
  give(data, error ? Done(failure(error.get())) : unlocked > 0 ? Done() : Done(locked()));
}

void on_made(GObject*, GAsyncResult* result, gpointer data) {
  GError* raw = nullptr;
  const std::unique_ptr<SecretCollection, ObjectUnref> made(secret_collection_create_finish(result, &raw));
  const std::unique_ptr<GError, ErrorFree> error(raw);
  give(data, made ? Done() : Done(failure(error.get())));
}

// On the prompt loop: asks the keyring service to unlock the default keyring, or to make one when
// there is none; the prompt's answer goes to `answer`. Nothing cancels the request.
void ask(const Held& answer) {
  GError* raw = nullptr;
  const std::unique_ptr<SecretService, ObjectUnref> secrets(secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &raw));
  std::unique_ptr<GError, ErrorFree> error(raw);
  if (!secrets) return answer->give(failure(error.get()));
  auto found = default_collection(secrets.get());
  if (auto* failed = std::get_if<Failure>(&found)) return answer->give(std::move(*failed));
  const Collection& collection = std::get<Collection>(found);
  auto held = std::make_unique<Held>(answer);
  if (!collection) {
    secret_collection_create(secrets.get(), "Login", SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_CREATE_NONE, nullptr,
                             on_made, held.release());
    return;
  }
  const std::unique_ptr<GList, ListShellFree> objects(g_list_append(nullptr, collection.get()));
  secret_service_unlock(secrets.get(), objects.get(), nullptr, on_unlocked, held.release());
}

class SecretServiceStore : public SecretStore {
 public:
  explicit SecretServiceStore(std::chrono::milliseconds unlock_wait) : unlock_wait_(unlock_wait) {}

  Read read(const std::string& service, const std::string& account) override {
    GError* raw = nullptr;
    std::unique_ptr<SecretService, ObjectUnref> secrets(
        secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &raw));
    std::unique_ptr<GError, ErrorFree> error(raw);
    if (!secrets) return failure(error.get());

    std::unique_ptr<GHashTable, HashUnref> attributes(
        secret_attributes_build(schema(), "service", service.c_str(), "account", account.c_str(), nullptr));
    // No unlock, so no prompt. The search finds locked entries too (the keyring matches their
    // attributes while it keeps their secrets locked): a locked entry is an error, never "no entry",
    // and a locked keyring without the entry has nothing to unlock for.
    std::unique_ptr<GList, ListFree> items(secret_service_search_sync(
        secrets.get(), schema(), attributes.get(), SECRET_SEARCH_LOAD_SECRETS, nullptr, &raw));
    error.reset(raw);
    if (error) return failure(error.get());
    if (!items) return NotFound{};
    auto* item = static_cast<SecretItem*>(items->data);
    if (secret_item_get_locked(item)) return locked();
    std::unique_ptr<SecretValue, SecretValueUnref> value(secret_item_get_secret(item));
    // The search loads no secret of an entry whose keyring is locked.
    if (!value) return locked();
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    return std::string(bytes, length);
  }

  Done write(const std::string& service, const std::string& account, const std::string& value,
             const std::atomic<bool>& stop) override {
    const auto until = Clock::now() + unlock_wait_;
    auto created = create(service, account, value);
    // Only an unlocked keyring takes an entry, and no write prompts by itself: a prompt asked by a
    // write could only be given up by dismissing it.
    if (created && created->status == kLocked) {
      if (auto refused = unlocked(stop, until)) return refused;
      created = create(service, account, value);
    }
    return created;
  }

  Done unlock(const std::atomic<bool>& stop) override { return unlocked(stop, Clock::now() + unlock_wait_); }

  Done remove(const std::string& service, const std::string& account, const std::atomic<bool>& stop) override {
    const auto until = Clock::now() + unlock_wait_;
    auto cleared = clear(service, account);
    if (cleared && cleared->status == kLocked) {
      if (auto refused = unlocked(stop, until)) return refused;
      cleared = clear(service, account);
    }
    return cleared;
  }

 private:
  // Adds or replaces the entry in the default keyring when it is unlocked; never prompts.
  static Done create(const std::string& service, const std::string& account, const std::string& value) {
    GError* raw = nullptr;
    const std::unique_ptr<SecretService, ObjectUnref> secrets(
        secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &raw));
    std::unique_ptr<GError, ErrorFree> error(raw);
    if (!secrets) return failure(error.get());
    auto found = default_collection(secrets.get());
    if (auto* failed = std::get_if<Failure>(&found)) return std::move(*failed);
    const Collection& collection = std::get<Collection>(found);
    if (!collection) return no_keyring();
    const std::unique_ptr<GHashTable, HashUnref> attributes(
        secret_attributes_build(schema(), "service", service.c_str(), "account", account.c_str(), nullptr));
    const std::unique_ptr<SecretValue, SecretValueUnref> secret(
        secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain"));
    const std::string label = service + " " + account;
    const std::unique_ptr<SecretItem, ObjectUnref> item(
        secret_item_create_sync(collection.get(), schema(), attributes.get(), label.c_str(), secret.get(),
                                SECRET_ITEM_CREATE_REPLACE, nullptr, &raw));
    error.reset(raw);
    if (!item) return failure(error.get());
    return std::nullopt;
  }

  // Deletes the unlocked entries of that name; never prompts. The keyring deletes nothing it keeps
  // locked and still reports success, so what is left is found by a search of every entry, locked
  // ones included.
  static Done clear(const std::string& service, const std::string& account) {
    GError* raw = nullptr;
    const std::unique_ptr<SecretService, ObjectUnref> secrets(
        secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &raw));
    std::unique_ptr<GError, ErrorFree> error(raw);
    if (!secrets) return failure(error.get());
    secret_password_clear_sync(schema(), nullptr, &raw, "service", service.c_str(), "account", account.c_str(), nullptr);
    error.reset(raw);
    if (error) return failure(error.get());
    const std::unique_ptr<GHashTable, HashUnref> attributes(
        secret_attributes_build(schema(), "service", service.c_str(), "account", account.c_str(), nullptr));
    const std::unique_ptr<GList, ListFree> left(
        secret_service_search_sync(secrets.get(), schema(), attributes.get(), SECRET_SEARCH_ALL, nullptr, &raw));
    error.reset(raw);
    if (error) return failure(error.get());
    if (!left) return std::nullopt;
    // An item's own lock state may be what this process saw before its keyring was locked.
    if (locked_collection(secrets.get())) return locked();
    for (const GList* item = left.get(); item != nullptr; item = item->next) {
      if (secret_item_get_locked(static_cast<SecretItem*>(item->data))) return locked();
    }
    return Failure{"keychain: the entry could not be removed"};
  }

  // Waits for the answer to the prompt asked now, or to the one still up from an earlier call. A
  // call stopped already asks nothing.
  Done unlocked(const std::atomic<bool>& stop, Clock::time_point until) {
    if (stop) return locked();
    const auto done = asked()->wait(stop, until);
    return done ? *done : locked();
  }

  Held asked() {
    std::lock_guard lock(mutex_);
    if (!prompt_ || prompt_->given()) {
      prompt_ = std::make_shared<Answer>();
      if (!loop_) loop_.emplace();
      loop_->post([answer = prompt_] { ask(answer); });
    }
    return prompt_;
  }

  // Whether the default collection is locked.
  static bool locked_collection(SecretService* secrets) {
    const auto found = default_collection(secrets);
    const auto* collection = std::get_if<Collection>(&found);
    return collection && *collection && secret_collection_get_locked(collection->get());
  }

  std::chrono::milliseconds unlock_wait_;
  std::mutex mutex_;
  Held prompt_;  // the last prompt asked, answered or still up
  std::optional<PromptLoop> loop_;  // started by the first prompt: most runs ask none
};

}  // namespace

std::unique_ptr<SecretStore> secret_service(std::chrono::milliseconds unlock_wait) {
  return std::make_unique<SecretServiceStore>(unlock_wait);
}

}  // namespace keychain
