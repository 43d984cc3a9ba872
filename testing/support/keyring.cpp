#include "keyring.h"

#include <libsecret/secret.h>

#include <gtest/gtest.h>

namespace zemly::testing {

void lock_keyring() {
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
  ASSERT_NE(service, nullptr);
  GList* collections = secret_service_get_collections(service);
  ASSERT_NE(collections, nullptr);
  secret_service_lock_sync(service, collections, nullptr, nullptr, &error);
  g_list_free_full(collections, g_object_unref);
  g_object_unref(service);
  ASSERT_EQ(error, nullptr);
}

}  // namespace zemly::testing
