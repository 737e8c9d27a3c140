// A picture's size in pixels, and the largest number of pixels the program
// takes.
#pragma once

namespace vantorix::imaging {

struct PixelSize {
    long long width = 0;
    long long height = 0;
    bool operator==(const PixelSize& o) const { return width == o.width && height == o.height; }
};

// Largest number of pixels a picture may have: about 179 million, 0.7 GB
// as 8-bit RGBA. Larger pictures are refused before any pixel is decoded.
inline constexpr long long MAX_IMAGE_PIXELS = 178956970;

// Throws vantorix::Error when `size` is beyond MAX_IMAGE_PIXELS or a side is
// not positive.
void check_pixel_count(PixelSize size);

}  // namespace vantorix::imaging
