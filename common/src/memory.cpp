#include "common/memory.hpp"

#include "common/json_arena.hpp"

#include <malloc.h>

namespace common {

void keep_freed_memory(int arenas) {
    // Each arena keeps its own freed memory, and a blocking call may run on any of dozens of pool threads: with
    // an arena per thread the kept memory and the live data scattered among it grow with the threads a start
    // used. Two arenas still spare the threads most waits for the allocator's lock.
    (void)::mallopt(M_ARENA_MAX, arenas);
    (void)::mallopt(M_MMAP_THRESHOLD, 32 << 20);
    (void)::mallopt(M_TRIM_THRESHOLD, 64 << 20);
}

void give_back_freed_memory() {
    json::release_cached_blocks();
    (void)::malloc_trim(0);
}

}  // namespace common
