// What a fuzz target does once, before its first input. Failures are
// expected by the thousand, so their log records go nowhere; targets that
// decode pictures also start the image library, as the program's entry does.
#pragma once

#include "core/log.h"
#include "imaging/vips_runtime.h"

namespace vantorix::fuzz {

inline void start_quietly() {
    log::configure_file("/dev/null", log::Level::Error);
}

inline void start_quietly_with_images() {
    start_quietly();
    imaging::ensure_vips();
}

}  // namespace vantorix::fuzz
