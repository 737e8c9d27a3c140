/*
 * Checks a picture's dimensions by division, so that huge sides cannot overflow a product.
 */
#include "imaging/pixel_size.h"

#include <string>

#include "core/error.h"

namespace vantorix::imaging {

void check_pixel_count(PixelSize size) {
    if (size.width <= 0 || size.height <= 0)
        throw Error("图片尺寸无效: " + std::to_string(size.width) + "x" +
                    std::to_string(size.height));
    // Needs the positive height ensured above. At height 10000 the quotient is 17895, so width
    // 17896 is refused.
    if (size.width > MAX_IMAGE_PIXELS / size.height)
        throw Error("图片像素过多: " + std::to_string(size.width) + "x" +
                    std::to_string(size.height) + "，上限为" + std::to_string(MAX_IMAGE_PIXELS) +
                    "像素");
}

}  // namespace vantorix::imaging
