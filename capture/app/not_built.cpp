#include "capture/app/not_built.h"

namespace app::not_built {

using router::args::ArgType;
using router::Runs;
using router::Windows;
using router::unavailable;

// One line per command: name, JSON arguments in the order they are read, where it runs, which windows
// may call it.
std::vector<router::Command> table() {
  return {
  };
}

}  // namespace app::not_built
