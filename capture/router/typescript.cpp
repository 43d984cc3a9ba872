#include "capture/router/typescript.h"

#include <algorithm>
#include <vector>

namespace router::typescript {
namespace {

using args::ArgType;

// A key left out is null on the native side, so optional arguments may be missing or null.
bool optional(ArgType type) { return type == ArgType::OptionalText || type == ArgType::OptionalJson; }

std::string type_of(ArgType type) {
  switch (type) {
    case ArgType::Bool: return "boolean";
    case ArgType::Text: return "string";
    case ArgType::OptionalText: return "string | null";
    case ArgType::TextList: return "string[]";
    case ArgType::AnyJson: return "unknown";
    case ArgType::OptionalJson: return "unknown";
    case ArgType::Provider: return "\"google\"";
    case ArgType::Origin: return "\"panel\" | \"main\" | \"shortcut\"";
    case ArgType::SetupFiles: return "{ name: string; text: string }[]";
    case ArgType::RequestObject: return "Record<string, unknown>";
    case ArgType::RequestValues: return "Record<string, unknown> | unknown[]";
    case ArgType::Channel: return "number";
  }
  return "unknown";
}

std::string arguments_of(const Command& command) {
  if (command.args.empty()) return "Record<string, never>";
  std::string text = "{ ";
  for (const args::ArgSpec& spec : command.args) {
    text += std::string(spec.name) + (optional(spec.type) ? "?: " : ": ") + type_of(spec.type) + "; ";
  }
  return text + "}";
}

}  // namespace

std::string module_text(std::span<const Command> commands) {
  std::vector<const Command*> sorted;
  for (const Command& command : commands) sorted.push_back(&command);
  std::sort(sorted.begin(), sorted.end(), [](const Command* a, const Command* b) { return a->name < b->name; });

  std::string text =
      "// Generated from the native command table by zemly-commands-ts; do not edit.\n"
      "// Regenerate with `make commands`.\n"
      "\n"
      "// The argument object of each command.\n"
      "export interface CommandArgs {\n";
  for (const Command* command : sorted) text += "  " + std::string(command->name) + ": " + arguments_of(*command) + ";\n";
  text += "}\n\n// Every command the native side answers.\nexport type CommandName =\n";
  for (const Command* command : sorted) text += "  | \"" + std::string(command->name) + "\"\n";
  text.back() = ';';
  return text + "\n";
}

}  // namespace router::typescript
