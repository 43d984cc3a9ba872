#include <cstdio>
#include <cstdlib>

int main() {
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
    std::fprintf(stderr, "zemly-capture: no display to open (set DISPLAY or WAYLAND_DISPLAY)\n");
    return 1;
  }
  std::fprintf(stderr, "zemly-capture: not built yet\n");
  return 1;
}
