#include "common/memory.hpp"

#include <malloc.h>

namespace common {

void keep_freed_memory() {
    (void)::mallopt(M_MMAP_THRESHOLD, 32 << 20);
    (void)::mallopt(M_TRIM_THRESHOLD, 64 << 20);
}

}  // namespace common
