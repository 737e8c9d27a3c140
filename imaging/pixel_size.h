// A picture's size in pixels.
#pragma once

namespace vantorix::imaging {

struct PixelSize {
    long long width = 0;
    long long height = 0;
    bool operator==(const PixelSize& o) const { return width == o.width && height == o.height; }
};

}  // namespace vantorix::imaging
