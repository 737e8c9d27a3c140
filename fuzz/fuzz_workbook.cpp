// Loads arbitrary bytes as a workbook file and processes it as the job does.
#include <cstddef>
#include <cstdint>

#include "core/log.h"
#include "fuzz/fuzz_temp.h"
#include "fuzz/workbook_walk.h"
#include "imaging/vips_runtime.h"

using namespace vantorix;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Failures are expected by the thousand; keep their records out of the
    // fuzzer's output.
    log::configure_file("/dev/null", log::Level::Error);
    imaging::ensure_vips();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    fuzz::clear_scratch();
    fuzz::process_workbook(fuzz::write_input("in.xlsx", data, size));
    return 0;
}
