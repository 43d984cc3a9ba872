#pragma once

// How the C library treats memory the program frees.

namespace memory {

// A search of common words works through hundreds of megabytes (per phrase and per row of the
// table) and frees them. The C library gives each block of 32 MiB or more a mapping of its own,
// unmapped when freed, and hands back free memory at the top of a heap past a threshold; the next
// such search then faults all of it in again page by page, which cost up to half of the search,
// and more the busier the machine. Called once at program start, before any thread: no block gets
// a mapping of its own, and up to kKeptFree of freed memory stays for the next search. Every
// thread allocates from the one heap: a thread's own heap is made of 64 MiB pieces, maps a block
// larger than that on its own whatever the setting, and gave back part of its freed memory anyway.
void keep_freed_memory();

// What keep_freed_memory lets the heap keep free.
inline constexpr int kKeptFree = 1 << 30;

}  // namespace memory
