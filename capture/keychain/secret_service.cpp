#include "capture/keychain/keychain.h"

#include <libsecret/secret.h>

#include <memory>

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

Failure failure(GError* error) {
  int status = kUnavailable;
  if (error && error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED) status = kLocked;
  if (error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) status = kCancelled;
  return Failure{std::string("keychain: ") + (error ? error->message : "unknown error"), status};
}

Failure locked() { return Failure{"keychain: the keyring is locked", kLocked}; }

class SecretServiceStore : public SecretStore {
 public:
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

  Done write(const std::string& service, const std::string& account, const std::string& value) override {
    GError* raw = nullptr;
    const std::string label = service + " " + account;
    const gboolean stored = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(),
                                                       nullptr, &raw, "service", service.c_str(), "account",
                                                       account.c_str(), nullptr);
    std::unique_ptr<GError, ErrorFree> error(raw);
    if (!stored) return failure(error.get());
    return std::nullopt;
  }

  Done remove(const std::string& service, const std::string& account) override {
    GError* raw = nullptr;
    secret_password_clear_sync(schema(), nullptr, &raw, "service", service.c_str(), "account", account.c_str(), nullptr);
    std::unique_ptr<GError, ErrorFree> error(raw);
    if (error) return failure(error.get());
    return std::nullopt;
  }

 private:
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

std::unique_ptr<SecretStore> secret_service() { return std::make_unique<SecretServiceStore>(); }

}  // namespace keychain
