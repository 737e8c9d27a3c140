// Reading a picture file's size.
#pragma once

#include <string>

#include "imaging/pixel_size.h"

namespace vantorix::imaging {

// Width and height in pixels of the picture in the file at `path` (its first
// frame) as it is shown, read from the file's header: an orientation tag
// that turns the picture by a quarter swaps the sides, as the compressed
// copy, which stands upright, has them.
// Throws vantorix::Error when the file is not a picture that can be read.
PixelSize image_size(const std::string& path);

}  // namespace vantorix::imaging
