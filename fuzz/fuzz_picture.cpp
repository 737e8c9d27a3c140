// Decodes arbitrary bytes as a picture: reads its size and compresses it.
#include <cstddef>
#include <cstdint>

#include "core/error.h"
#include "fuzz/fuzz_start.h"
#include "fuzz/fuzz_temp.h"
#include "imaging/compress_image.h"
#include "imaging/image_size.h"

using namespace vantorix;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::start_quietly_with_images();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    // Must come before the write: compression never replaces an existing file, so a copy left by
    // the previous input would make it fail.
    fuzz::clear_scratch();
    const std::string in = fuzz::write_input("download.img", data, size);
    try {
        (void)imaging::image_size(in);
    } catch (const Error&) {
    }
    // Has its own try so that compression runs even when reading the size failed. Exceptions other
    // than Error escape and end the run.
    try {
        (void)imaging::compress_image(in, (fuzz::scratch_dir() / "out" / "picture.jpg").string());
    } catch (const Error&) {
    }
    return 0;
}
