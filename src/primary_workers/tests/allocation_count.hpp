// Counts every allocation of the binary that includes it, so a check can see whether code between two readings
// allocated. Replaces the global operator new: include it in exactly one file of a binary.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace tezgaro::primary_workers::testing {
inline std::atomic<uint64_t> g_allocations{0};
}  // namespace tezgaro::primary_workers::testing

void* operator new(std::size_t size) {
    tezgaro::primary_workers::testing::g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
