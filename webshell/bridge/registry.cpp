/*
 * Keeps type-erased instances in a map keyed by type, beside a list that remembers the order of
 * registration.
 */
#include "bridge/registry.h"

#include <cxxabi.h>

#include <cstdlib>

namespace webshell::bridge {

std::optional<Registry::Failure> Registry::insert(std::type_index type, std::shared_ptr<void> instance) {
  if (frozen_) {
    return Failure::Frozen;
  }
  // On a duplicate, emplace leaves the first instance in place, and order_ gains no second entry.
  if (!instances_.emplace(type, std::move(instance)).second) {
    return Failure::Duplicate;
  }
  order_.push_back(type);
  return std::nullopt;
}

void* Registry::find(std::type_index type) const {
  auto found = instances_.find(type);
  return found == instances_.end() ? nullptr : found->second.get();
}

std::string type_name(std::type_index type) {
  int status = 0;
  // __cxa_demangle returns a buffer from malloc, so std::free has to release it.
  std::unique_ptr<char, decltype(&std::free)> demangled(
      abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), &std::free);
  return status == 0 && demangled ? std::string(demangled.get()) : std::string(type.name());
}

}  // namespace webshell::bridge
