// Opening a picture file for one pass of decoding.
#pragma once

#include <vips/vips8>

#include <string>

#include "imaging/pixel_size.h"

namespace vantorix::imaging {

struct Picture {
    vips::VImage image;         // header read; pixels decoded on demand, top to bottom, once
    std::string format_name;    // the decoder's name in upper case: "JPEG", "PNG", "GIF", "BMP" ...
                                // (a bitmap of any version is "BMP")
    bool palette = false;       // the file stores a palette (expanded to RGB or RGBA on decoding)
    int palette_bit_depth = 0;  // bits per palette index of a PNG palette, else 0
    bool resampled = false;     // the pixels were resized since decoding
};

// Reads the header of the picture at `path` (its first frame). Throws
// vantorix::Error when the file is not a picture of a handled format.
Picture open_picture(const std::string& path);

}  // namespace vantorix::imaging
