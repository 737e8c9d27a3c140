// Turning any picture into plain 8-bit RGB.
#pragma once

#include <vips/vips8>

namespace vantorix::imaging {

// `image` as 8-bit sRGB without alpha: transparent parts are laid over
// white (each colour becomes c·a + 255·(1 − a)); grey, 16-bit and CMYK
// pictures are converted.
vips::VImage flatten_onto_white(const vips::VImage& image);

}  // namespace vantorix::imaging
