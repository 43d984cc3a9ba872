#include "capture/router/typescript.h"

#include <gtest/gtest.h>

#include <vector>

namespace router::typescript {
namespace {

using args::ArgType;

TEST(TypeScript, NamesEveryCommandInOrderWithItsArgumentObject) {
  const Handler none = [](Call, webshell::Reply) {};
  const std::vector<Command> commands = {
      {"screenshot_take", {{"origin", ArgType::Origin}}, Runs::Task, Windows::Any, none},
      {"quit_app", {}, Runs::AtOnce, Windows::Any, none},
      {"calendar_linked_event",
       {{"prefer", ArgType::OptionalText}, {"atStart", ArgType::Bool}, {"provider", ArgType::Provider}},
       Runs::AtOnce, Windows::Any, none},
      {"every_other",
       {{"a", ArgType::Text},
        {"b", ArgType::TextList},
        {"c", ArgType::AnyJson},
        {"d", ArgType::OptionalJson},
        {"e", ArgType::SetupFiles},
        {"f", ArgType::RequestObject},
        {"g", ArgType::Channel}},
       Runs::Blocking, Windows::MainForIndex, none},
  };
  EXPECT_EQ(module_text(commands),
            "// Generated from the native command table by zemly-commands-ts; do not edit.\n"
            "// Regenerate with `make commands`.\n"
            "\n"
            "// The argument object of each command.\n"
            "export interface CommandArgs {\n"
            "  calendar_linked_event: { prefer?: string | null; atStart: boolean; provider: \"google\"; };\n"
            "  every_other: { a: string; b: string[]; c: unknown; d?: unknown; e: { name: string; text: string }[]; "
            "f: Record<string, unknown>; g: number; };\n"
            "  quit_app: Record<string, never>;\n"
            "  screenshot_take: { origin: \"panel\" | \"main\" | \"shortcut\"; };\n"
            "}\n"
            "\n"
            "// Every command the native side answers.\n"
            "export type CommandName =\n"
            "  | \"calendar_linked_event\"\n"
            "  | \"every_other\"\n"
            "  | \"quit_app\"\n"
            "  | \"screenshot_take\";\n");
}

}  // namespace
}  // namespace router::typescript
