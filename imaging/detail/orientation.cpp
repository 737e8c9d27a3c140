#include "imaging/detail/orientation.h"

namespace vantorix::imaging {

namespace {

bool swaps_sides(int orientation) {
    return orientation >= 5 && orientation <= 8;
}

// What stands a picture of each orientation upright: a turn clockwise, then
// a mirror. 2 mirrors left to right, 3 turns half round, 4 mirrors top to
// bottom; 6 turns a quarter clockwise and 8 a quarter anticlockwise; 5 and 7
// mirror across the diagonals: a quarter turn one way or the other, then a
// mirror left to right.
struct Undo {
    VipsAngle turn;
    bool mirror;
    VipsDirection mirror_direction;
};
constexpr Undo UNDO[9] = {
    {VIPS_ANGLE_D0, false, VIPS_DIRECTION_HORIZONTAL},    // (no orientation 0)
    {VIPS_ANGLE_D0, false, VIPS_DIRECTION_HORIZONTAL},    // 1: as stored
    {VIPS_ANGLE_D0, true, VIPS_DIRECTION_HORIZONTAL},     // 2
    {VIPS_ANGLE_D180, false, VIPS_DIRECTION_HORIZONTAL},  // 3
    {VIPS_ANGLE_D0, true, VIPS_DIRECTION_VERTICAL},       // 4
    {VIPS_ANGLE_D90, true, VIPS_DIRECTION_HORIZONTAL},    // 5
    {VIPS_ANGLE_D90, false, VIPS_DIRECTION_HORIZONTAL},   // 6
    {VIPS_ANGLE_D270, true, VIPS_DIRECTION_HORIZONTAL},   // 7
    {VIPS_ANGLE_D270, false, VIPS_DIRECTION_HORIZONTAL},  // 8
};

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
    if (orientation >= 2 && orientation <= 8) {
        const Undo& undo = UNDO[orientation];
        if (undo.turn != VIPS_ANGLE_D0) out = out.rot(undo.turn);
        if (undo.mirror) out = out.flip(undo.mirror_direction);
    }
    // A copy of its own, so that removing the tag leaves `image` as it was.
    out = out.copy();
    out.remove(VIPS_META_ORIENTATION);
    return out;
}

}  // namespace vantorix::imaging
