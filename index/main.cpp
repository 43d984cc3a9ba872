// zemly-index: keeps the full-text index of the meeting folders and answers JSON-RPC 2.0 lines.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "index/args.h"
#include "index/memory.h"
#include "index/search.h"
#include "index/threads.h"

int main(int argc, char** argv) {
  // A write to a closed pipe must fail, not end the program.
  std::signal(SIGPIPE, SIG_IGN);
  memory::keep_freed_memory();

  std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  auto args = args::parse(arguments);
  if (!args) {
    std::fprintf(stderr, "%s\n", args.error().c_str());
    return 2;
  }
  int status = protocol::run(*args);
  // The writer and query threads are not joined: leave without tearing down what they use.
  std::_Exit(status);
}
