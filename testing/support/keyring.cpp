#include "keyring.h"

#include <libsecret/secret.h>

#include <gtest/gtest.h>

#include <memory>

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
using Error = std::unique_ptr<GError, ErrorFree>;

const char* message(const Error& error) { return error ? error->message : ""; }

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

}  // namespace zemly::testing
