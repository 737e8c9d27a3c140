// Pictures whose file says they are to be shown turned or mirrored (the
// orientation tag that cameras and phones write).
#pragma once

#include <vips/vips8>

#include "imaging/pixel_size.h"

namespace vantorix::imaging {

// How the picture's metadata asks for its stored pixels to be shown, from 1
// (as stored) to 8, with the meanings of the EXIF orientation tag; 1 when
// the picture carries no tag or a value outside that range.
int orientation_of(const vips::VImage& image);

// The size of stored pixels of `size` once shown under `orientation`: the
// sides swap for 5 to 8, which turn the picture by a quarter. Applied to a
// shown size, it gives the stored size back.
PixelSize shown_size(PixelSize size, int orientation);

// `image` turned and mirrored as `orientation` asks, so that it stands as
// viewers show it, and without an orientation tag. Turning reads the
// picture in any order, so it is first decoded into memory whole: meant for
// pictures no larger than a compressed copy.
vips::VImage stand_upright(const vips::VImage& image, int orientation);

}  // namespace vantorix::imaging
