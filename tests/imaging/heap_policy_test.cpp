#include "imaging/heap_policy.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace vantorix::imaging {
namespace {

#if defined(__GLIBC__) && (__GLIBC__ > 2 || __GLIBC_MINOR__ >= 33)

constexpr std::size_t MB = 1024 * 1024;

// Anonymous resident memory of this process, in bytes.
long long resident_anon() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("RssAnon:", 0) == 0) return std::stoll(line.substr(8)) * 1024;
    return 0;
}

// `count` blocks of a picture buffer's size, each pinned in place by a small
// block right after it and touched, then freed: holes in the heap that
// free() does not give back by itself. Returns the small blocks, or nothing
// when the heap did not lay them out so (then the blocks are all freed).
std::vector<void*> leave_holes(std::size_t count) {
    std::vector<void*> blocks, pins;
    bool pinned = true;
    for (std::size_t i = 0; i < count; ++i) {
        auto* block = static_cast<char*>(std::malloc(MB));
        std::memset(block, 1, MB);
        auto* pin = static_cast<char*>(std::malloc(4096));
        pinned = pinned && pin > block && pin < block + MB + 64;
        blocks.push_back(block);
        pins.push_back(pin);
    }
    for (void* block : blocks) std::free(block);
    if (pinned) return pins;
    for (void* pin : pins) std::free(pin);
    return {};
}

void free_all(const std::vector<void*>& blocks) {
    for (void* block : blocks) std::free(block);
}

TEST(HeapPolicy, KeepsAPicturesWorthOfFreeMemoryAndGivesBackMore) {
    set_heap_policy();
    malloc_trim(0);
    if (mallinfo2().fordblks > 4 * MB) GTEST_SKIP() << "the heap already holds much free memory";

    // About one picture's buffers: kept resident for the next picture.
    std::vector<void*> pins = leave_holes(8);
    if (pins.empty()) GTEST_SKIP() << "the heap placed the blocks elsewhere";
    long long before = resident_anon();
    release_heap_surplus();
    EXPECT_LT(before - resident_anon(), 4LL * MB);
    free_all(pins);

    // Several pictures' worth: given back.
    pins = leave_holes(40);
    if (pins.empty()) GTEST_SKIP() << "the heap placed the blocks elsewhere";
    before = resident_anon();
    release_heap_surplus();
    const long long after = resident_anon();
    EXPECT_GT(before, after + 30LL * MB) << before / MB << " MB -> " << after / MB << " MB";
    free_all(pins);
}

#endif

}  // namespace
}  // namespace vantorix::imaging
