#include "capture/keychain/keychain.h"

#include <libsecret/secret.h>

#include <chrono>
#include <memory>
#include <optional>

namespace keychain {
namespace {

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
struct HashUnref {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
struct SecretValueUnref {
  void operator()(SecretValue* value) const { secret_value_unref(value); }
};

struct ContextUnref {
  void operator()(GMainContext* context) const { g_main_context_unref(context); }
};
struct SourceDestroy {
  void operator()(GSource* source) const {
    g_source_destroy(source);
    g_source_unref(source);
  }
};

Failure locked() { return Failure{"keychain: the keyring is locked", kLocked}; }

Failure failure(GError* error) {
  if (error && error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED) return locked();
  int status = kUnavailable;
  if (error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) status = kCancelled;
  return Failure{std::string("keychain: ") + (error ? error->message : "unknown error"), status};
}

// How often a waiting write looks at its stop flag and its time limit.
constexpr guint kStopPollMs = 50;
// How long a cancelled store may take to come back. A keyring service that has gone wrong while
// its prompt was up may never answer: the write is then given up without its answer.
constexpr auto kCancelGrace = std::chrono::seconds(1);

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

// Runs libsecret's asynchronous store on a main context of this call's own (so it needs no GTK
// main loop and blocks only this thread), cancelling it when `stop` is set or the time is up. Its
// callback runs only while this object iterates that context: a store given up never calls back.
class Store {
 public:
  explicit Store(std::chrono::milliseconds limit)
      : give_up_(std::chrono::steady_clock::now() + limit), context_(g_main_context_new()),
        cancellable_(g_cancellable_new()) {}

  Done run(const std::string& service, const std::string& account, const std::string& value,
           const std::atomic<bool>& stop) {
    const ThreadDefault on_this_thread(context_.get());
    const std::string label = service + " " + account;
    secret_password_store(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(), cancellable_.get(),
                          &Store::on_done, this, "service", service.c_str(), "account", account.c_str(), nullptr);
    const std::unique_ptr<GSource, SourceDestroy> tick(g_timeout_source_new(kStopPollMs));
    g_source_set_callback(tick.get(), [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr, nullptr);
    g_source_attach(tick.get(), context_.get());
    std::optional<std::chrono::steady_clock::time_point> abandon_at;
    while (!result_) {
      const auto now = std::chrono::steady_clock::now();
      if (!abandon_at && (stop || now >= give_up_)) {
        abandon_at = now + kCancelGrace;
        g_cancellable_cancel(cancellable_.get());
      }
      // Stopped while it waited: for the keyring to be unlocked, as nothing else makes a store wait.
      if (abandon_at && now >= *abandon_at) return locked();
      g_main_context_iteration(context_.get(), TRUE);
    }
    GError* raw = nullptr;
    const gboolean stored = secret_password_store_finish(result_.get(), &raw);
    std::unique_ptr<GError, ErrorFree> error(raw);
    if (stored) return std::nullopt;
    return abandon_at ? locked() : failure(error.get());
  }

 private:
  static void on_done(GObject*, GAsyncResult* result, gpointer self) {
    static_cast<Store*>(self)->result_.reset(G_ASYNC_RESULT(g_object_ref(result)));
  }

  std::chrono::steady_clock::time_point give_up_;
  std::unique_ptr<GMainContext, ContextUnref> context_;
  std::unique_ptr<GCancellable, ObjectUnref> cancellable_;
  std::unique_ptr<GAsyncResult, ObjectUnref> result_;
};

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
    // No unlock: a locked keyring must come back as an error, not as a prompt or "no entry".
    std::unique_ptr<GList, ListFree> items(secret_service_search_sync(
        secrets.get(), schema(), attributes.get(), SECRET_SEARCH_LOAD_SECRETS, nullptr, &raw));
    error.reset(raw);
    if (error) return failure(error.get());
    if (!items) return locked_collection(secrets.get()) ? Read(locked()) : NotFound{};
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
    return Store(unlock_wait_).run(service, account, value, stop);
  }

  Done remove(const std::string& service, const std::string& account) override {
    GError* raw = nullptr;
    secret_password_clear_sync(schema(), nullptr, &raw, "service", service.c_str(), "account", account.c_str(), nullptr);
    std::unique_ptr<GError, ErrorFree> error(raw);
    if (error) return failure(error.get());
    return std::nullopt;
  }

 private:
  std::chrono::milliseconds unlock_wait_;

  // Whether the default collection is locked: its entries cannot be told from missing ones then.
  static bool locked_collection(SecretService* secrets) {
    GError* raw = nullptr;
    std::unique_ptr<SecretCollection, ObjectUnref> collection(
        secret_collection_for_alias_sync(secrets, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &raw));
    std::unique_ptr<GError, ErrorFree> error(raw);
    return collection && secret_collection_get_locked(collection.get());
  }
};

}  // namespace

std::unique_ptr<SecretStore> secret_service(std::chrono::milliseconds unlock_wait) {
  return std::make_unique<SecretServiceStore>(unlock_wait);
}

}  // namespace keychain
