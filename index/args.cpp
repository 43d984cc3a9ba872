#include "index/args.h"

#include "index/store.h"

namespace args {

std::optional<Args> parse(std::span<const std::string_view> arguments) {
  if (arguments.size() != 4) return std::nullopt;
  std::optional<std::filesystem::path> events;
  std::optional<std::filesystem::path> index;
  for (std::size_t i = 0; i < arguments.size(); i += 2) {
    std::string_view option = arguments[i];
    auto* slot = option == "--events" ? &events : option == "--index" ? &index : nullptr;
    std::filesystem::path value(arguments[i + 1]);
    if (slot == nullptr || slot->has_value() || !value.is_absolute()) return std::nullopt;
    *slot = std::move(value);
  }
  if (!events || !index || index->filename() != store::kIndexFileName) return std::nullopt;
  return Args{*events, *index};
}

}  // namespace args
