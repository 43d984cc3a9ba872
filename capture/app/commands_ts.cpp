// zemly-commands-ts [FILE]: writes the web UI's TypeScript view of the command table (command names
// and argument types) to FILE, or to standard output.

#include "capture/app/commands.h"
#include "capture/router/typescript.h"

#include <cstdio>
#include <fstream>
#include <iostream>

int main(int argc, char** argv) {
  const auto commands = app::commands::table();
  const std::string text = router::typescript::module_text(commands);
  if (argc < 2) {
    std::cout << text;
    return 0;
  }
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) {
    std::fprintf(stderr, "zemly-commands-ts: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
