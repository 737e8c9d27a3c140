// The image library's process-wide set-up.
#pragma once

namespace vantorix::imaging {

// Starts libvips once per process, from any thread; later calls return at
// once. Only the decoders for the picture formats the program handles stay
// enabled, the operation cache is off (each picture is opened once), and
// the library's warnings go to the program log at DEBUG. Throws
// vantorix::Error when the library cannot start.
void ensure_vips();

}  // namespace vantorix::imaging
