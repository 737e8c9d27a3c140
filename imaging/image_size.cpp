#include "imaging/image_size.h"

#include "imaging/detail/orientation.h"
#include "imaging/detail/picture_source.h"

namespace vantorix::imaging {

PixelSize image_size(const std::string& path) {
    Picture picture = open_picture(path);
    return shown_size({picture.image.width(), picture.image.height()},
                      orientation_of(picture.image));
}

}  // namespace vantorix::imaging
