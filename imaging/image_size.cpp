#include "imaging/image_size.h"

#include "imaging/picture_source.h"

namespace vantorix::imaging {

PixelSize image_size(const std::string& path) {
    Picture picture = open_picture(path);
    return {picture.image.width(), picture.image.height()};
}

}  // namespace vantorix::imaging
