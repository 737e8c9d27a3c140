// How the process's heap serves one picture after another.
#pragma once

namespace vantorix::imaging {

// Sets the C library's allocator up for a long run of pictures, each of
// which needs the same few megabyte-sized buffers for a moment: one heap
// for all threads (the image library's worker threads would otherwise each
// keep a heap of their own), buffers of a picture's size from the heap and
// not from fresh mappings, and the free memory of one picture kept for the
// next, so that its pages are not faulted in again for every picture.
// Blocks larger than any picture buffer are mapped and unmapped on their
// own. Call it once, early, before other threads start; a no-op where the
// allocator is not glibc's.
void set_heap_policy();

// Gives free heap memory back to the system, but only when the heap holds
// much more of it than one picture needs: a run of pictures stays flat
// without paying for page faults on every picture.
void release_heap_surplus();

}  // namespace vantorix::imaging
