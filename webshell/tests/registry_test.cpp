/*
 * Checks Registry, which maps a type to one shared instance: filling it, looking instances up, and
 * refusing entries after a duplicate or a freeze. The tests use two local types as stand-alone
 * keys.
 */
#include <gtest/gtest.h>

#include <memory>

#include "bridge/registry.h"

namespace webshell::bridge {
namespace {

struct First {
  int value = 1;
};
struct Second {};

TEST(RegistryTest, HoldsOneInstancePerTypeInRegistrationOrder) {
  Registry registry;
  auto first = std::make_shared<First>();
  // insert returns the failure, if any, so a false result means the instance was taken.
  EXPECT_FALSE(registry.insert(typeid(First), first));
  EXPECT_FALSE(registry.insert(typeid(Second), std::make_shared<Second>()));
  EXPECT_EQ(registry.find(typeid(First)), first.get());
  // A type that was never registered gives a null pointer.
  EXPECT_EQ(registry.find(typeid(int)), nullptr);
  EXPECT_EQ(registry.order(), (std::vector<std::type_index>{typeid(First), typeid(Second)}));
}

TEST(RegistryTest, RefusesASecondInstanceAndLateRegistrations) {
  Registry registry;
  auto first = std::make_shared<First>();
  ASSERT_FALSE(registry.insert(typeid(First), first));
  EXPECT_EQ(registry.insert(typeid(First), std::make_shared<First>()), Registry::Failure::Duplicate);
  EXPECT_EQ(registry.find(typeid(First)), first.get());  // the first one stays
  registry.freeze();
  // Second was not registered before, so this refusal comes from the freeze and not from a
  // duplicate.
  EXPECT_EQ(registry.insert(typeid(Second), std::make_shared<Second>()), Registry::Failure::Frozen);
  EXPECT_EQ(registry.find(typeid(Second)), nullptr);
}

TEST(RegistryTest, NamesTypesReadably) {
  // The names are expected in source form with their namespaces, not as the mangled text that
  // typeid's name() gives under GCC and Clang.
  EXPECT_EQ(type_name(typeid(First)), "webshell::bridge::(anonymous namespace)::First");
  EXPECT_EQ(type_name(typeid(int)), "int");
}

}  // namespace
}  // namespace webshell::bridge
