#include <sqlite3.h>

#include <cstdio>

int main() {
  std::fprintf(stderr, "zemly-index: not built yet (SQLite %s)\n", sqlite3_libversion());
  return 2;
}
