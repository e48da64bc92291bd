// Stands in for the C library's allocator entry points in the benchmark program, which take
// precedence over the C library's for every caller in the process (Qt's included), and hands
// each call on to the C library's own allocator.
#include "bench/heap_counter.h"

#include <atomic>
#include <cstddef>

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* pointer);
}

namespace {
std::atomic<bool> counting{false};
std::atomic<std::uint64_t> allocations{0};

void count()
{
    if (counting.load(std::memory_order_relaxed))
        allocations.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

namespace bench {

void start_counting_allocations()
{
    allocations = 0;
    counting = true;
}

std::uint64_t stop_counting_allocations()
{
    counting = false;
    return allocations;
}

}  // namespace bench

#define EXPORTED __attribute__((visibility("default")))

extern "C" {

EXPORTED void* malloc(std::size_t size)
{
    count();
    return __libc_malloc(size);
}

EXPORTED void* calloc(std::size_t count_of, std::size_t size)
{
    count();
    return __libc_calloc(count_of, size);
}

EXPORTED void* realloc(void* pointer, std::size_t size)
{
    count();
    return __libc_realloc(pointer, size);
}

EXPORTED void* memalign(std::size_t alignment, std::size_t size)
{
    count();
    return __libc_memalign(alignment, size);
}

EXPORTED int posix_memalign(void** pointer, std::size_t alignment, std::size_t size)
{
    count();
    *pointer = __libc_memalign(alignment, size);
    return *pointer ? 0 : 12;  // ENOMEM
}

EXPORTED void* aligned_alloc(std::size_t alignment, std::size_t size)
{
    count();
    return __libc_memalign(alignment, size);
}

EXPORTED void free(void* pointer)
{
    __libc_free(pointer);
}

}  // extern "C"
