#pragma once

#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

namespace webshell::bridge {

// One instance per type, registered before the loop runs and never replaced. The shell turns the
// failures below into a stop of the process; here they are plain values so they can be tested.
class Registry {
 public:
  enum class Failure { Duplicate, Frozen };

  // Nothing on success.
  std::optional<Failure> insert(std::type_index type, std::shared_ptr<void> instance);
  // Null when the type was never registered.
  void* find(std::type_index type) const;
  // Later inserts fail: the registry is read from several threads from now on.
  void freeze() { frozen_ = true; }
  // The registered types, in registration order.
  const std::vector<std::type_index>& order() const { return order_; }

 private:
  std::unordered_map<std::type_index, std::shared_ptr<void>> instances_;
  std::vector<std::type_index> order_;
  bool frozen_ = false;
};

// A readable name for a type ("shell::ShellState").
std::string type_name(std::type_index type);

}  // namespace webshell::bridge
