#include "imaging/heap_policy.h"

#include <cstddef>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace vantorix::imaging {

namespace {

constexpr std::size_t MB = 1024 * 1024;

// A picture of the largest size kept (1920×2600) needs about 7 MB at once
// (the pipeline's strip buffers and the copy's bytes), and two are made at
// the same time.
constexpr int HEAP_ARENAS = 1;
// Fixed, so that glibc does not raise it after freeing a large mapping and
// then keep ever larger blocks in the heap.
constexpr std::size_t MAP_THRESHOLD = 16 * MB;
// Free memory at the top of the heap that is kept for the next picture.
constexpr std::size_t KEEP_AT_TOP = 16 * MB;
// Free memory anywhere in the heap beyond which it is given back.
constexpr std::size_t SURPLUS = 16 * MB;

}  // namespace

void set_heap_policy() {
#if defined(__GLIBC__)
    mallopt(M_ARENA_MAX, HEAP_ARENAS);
    mallopt(M_MMAP_THRESHOLD, static_cast<int>(MAP_THRESHOLD));
    mallopt(M_TRIM_THRESHOLD, static_cast<int>(KEEP_AT_TOP));
#endif
}

void release_heap_surplus() {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || __GLIBC_MINOR__ >= 33)
    if (mallinfo2().fordblks > SURPLUS) malloc_trim(0);
#endif
}

}  // namespace vantorix::imaging
