#include "imaging/image_size.h"

#include "imaging/detail/orientation.h"
#include "imaging/detail/picture_source.h"
#include "imaging/vips_runtime.h"

namespace vantorix::imaging {

PixelSize image_size(const std::string& path) {
    std::lock_guard<LibraryGate> lock(library_lock());
    Picture picture = open_picture(path);
    return shown_size({picture.image.width(), picture.image.height()},
                      orientation_of(picture.image));
}

}  // namespace vantorix::imaging
