// Counts every heap allocation of the program: the bench's malloc stands in
// for glibc's and hands on to it. libstdc++'s operator new calls malloc, so
// C++ allocations are counted too, and so are the C library's own (a log
// line's fopen, for instance).
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "bench_scenario.h"

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
}

namespace {
std::atomic<uint64_t> allocations{0};
}

uint64_t heapAllocations() {
    return allocations.load(std::memory_order_relaxed);
}

extern "C" {

void* malloc(std::size_t size) noexcept {
    allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}

void* calloc(std::size_t count, std::size_t size) noexcept {
    allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(count, size);
}

void* realloc(void* pointer, std::size_t size) noexcept {
    allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(pointer, size);
}

}  // extern "C"
