// Loads arbitrary bytes as a workbook file and processes it as the job does.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_start.h"
#include "fuzz/fuzz_temp.h"
#include "fuzz/workbook_walk.h"

using namespace vantorix;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::start_quietly_with_images();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    fuzz::clear_scratch();
    fuzz::process_workbook(fuzz::write_input("in.xlsx", data, size));
    return 0;
}
