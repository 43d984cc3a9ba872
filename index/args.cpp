/*
 * Turns the four arguments after the program name into two absolute paths, accepting the two
 * options in either order. A refused command line comes back as text ready to print, ending in the
 * usage line.
 */
#include "index/args.h"

#include <optional>

#include "index/store.h"

namespace args {

namespace {

std::string refused(std::string_view option, std::string_view problem, std::string_view value) {
  return "zemly-index: the " + std::string(option) + " path must be " + std::string(problem) + ", not \"" +
         std::string(value) + "\"\n" + std::string(kUsage);
}

}  // namespace

common::Result<Args> parse(std::span<const std::string_view> arguments) {
  const std::string usage(kUsage);
  if (arguments.size() != 4) return common::err(usage);
  std::optional<std::filesystem::path> events;
  std::optional<std::filesystem::path> index;
  for (std::size_t i = 0; i < arguments.size(); i += 2) {
    std::string_view option = arguments[i];
    auto* slot = option == "--events" ? &events : option == "--index" ? &index : nullptr;
    // Two pairs with no option repeated must name both options, so both paths are set when the
    // loop ends and can be dereferenced unchecked.
    if (slot == nullptr || slot->has_value()) return common::err(usage);
    std::filesystem::path value(arguments[i + 1]);
    if (!value.is_absolute()) return common::err(refused(option, "absolute", arguments[i + 1]));
    *slot = std::move(value);
  }
  if (index->filename() != store::kIndexFileName) {
    return common::err(refused("--index", "a file named " + std::string(store::kIndexFileName), index->string()));
  }
  return Args{*events, *index};
}

}  // namespace args
