#include <cstdio>

int main() {
  std::fprintf(stderr, "zemly-capture-helper: not built yet\n");
  return 1;
}
