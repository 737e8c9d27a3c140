#include "imaging/detail/orientation.h"

namespace vantorix::imaging {

namespace {

bool swaps_sides(int orientation) {
    return orientation >= 5 && orientation <= 8;
}

}  // namespace

int orientation_of(const vips::VImage& image) {
    if (!image.get_typeof(VIPS_META_ORIENTATION)) return 1;
    const int value = image.get_int(VIPS_META_ORIENTATION);
    return value >= 1 && value <= 8 ? value : 1;
}

PixelSize shown_size(PixelSize size, int orientation) {
    if (swaps_sides(orientation)) return {size.height, size.width};
    return size;
}

vips::VImage stand_upright(const vips::VImage& image, int orientation) {
    using vips::VImage;
    VImage out = image.copy_memory();
    // 2 mirrors left to right, 3 turns half round, 4 mirrors top to bottom;
    // 6 turns a quarter clockwise and 8 a quarter anticlockwise; 5 and 7
    // mirror across the diagonals: a quarter turn one way or the other,
    // then a mirror left to right.
    switch (orientation) {
        case 2:
            out = out.flip(VIPS_DIRECTION_HORIZONTAL);
            break;
        case 3:
            out = out.rot(VIPS_ANGLE_D180);
            break;
        case 4:
            out = out.flip(VIPS_DIRECTION_VERTICAL);
            break;
        case 5:
            out = out.rot(VIPS_ANGLE_D90).flip(VIPS_DIRECTION_HORIZONTAL);
            break;
        case 6:
            out = out.rot(VIPS_ANGLE_D90);
            break;
        case 7:
            out = out.rot(VIPS_ANGLE_D270).flip(VIPS_DIRECTION_HORIZONTAL);
            break;
        case 8:
            out = out.rot(VIPS_ANGLE_D270);
            break;
        default:
            break;
    }
    // A copy of its own, so that removing the tag leaves `image` as it was.
    out = out.copy();
    out.remove(VIPS_META_ORIENTATION);
    return out;
}

}  // namespace vantorix::imaging
