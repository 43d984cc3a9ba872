/*
 * Sets glibc's malloc options for the whole process through mallopt.
 */
#include "index/memory.h"

#include <malloc.h>

namespace memory {

void keep_freed_memory() {
  mallopt(M_ARENA_MAX, 1);
  mallopt(M_MMAP_MAX, 0);
  mallopt(M_TRIM_THRESHOLD, kKeptFree);
}

}  // namespace memory
