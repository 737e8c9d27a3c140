// Recognises the type of a file holding arbitrary bytes and repairs its name.
#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "fuzz/fuzz_start.h"
#include "fuzz/fuzz_temp.h"
#include "imaging/detect_image_type.h"

using namespace vantorix;

namespace {
const char* const NAMES[] = {"picture",      "picture.jpg",  "picture.png", "picture.GIF",
                             "picture.webp", "picture.avif", "picture.tmp", "picture.jpeg"};
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::start_quietly();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    fuzz::clear_scratch();
    // The first byte picks the file name, so names and contents disagree.
    const char* name = NAMES[size ? data[0] % (sizeof NAMES / sizeof *NAMES) : 0];
    const std::string path = fuzz::write_input(name, data, size);
    const imaging::DetectedType result = imaging::detect_image_type_and_fix_extension(path);
    // The file is always found under the path given back.
    if (!std::filesystem::exists(result.first)) __builtin_trap();
    return 0;
}
