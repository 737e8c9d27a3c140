#include "imaging/image_size.h"

#include <mutex>
#include <shared_mutex>

#include "imaging/detail/orientation.h"
#include "imaging/detail/picture_source.h"
#include "imaging/vips_runtime.h"

namespace vantorix::imaging {

namespace {

PixelSize read_size(const std::string& path) {
    Picture picture = open_picture(path);
    return shown_size({picture.image.width(), picture.image.height()},
                      orientation_of(picture.image));
}

}  // namespace

PixelSize image_size(const std::string& path) {
    LibraryGate& gate = library_lock();
    // Beside the pictures being compressed ahead, so that the job's turn
    // does not wait for them. Only the header is read; where the library
    // spoke meanwhile or the read failed, its messages and failure text may
    // be another picture's, and the size is read again alone.
    {
        std::shared_lock<LibraryGate> lock(gate);
        const std::uint64_t before = gate.messages();
        try {
            const PixelSize size = read_size(path);
            if (gate.messages() == before) return size;
        } catch (...) {
        }
    }
    std::lock_guard<LibraryGate> lock(gate);
    return read_size(path);
}

}  // namespace vantorix::imaging
