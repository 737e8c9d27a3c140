// Windows bitmaps (BMP) where libvips has no reader or writer for them: the
// Windows build, whose libvips has no ImageMagick. The system's own imaging
// component (WIC) decodes and encodes them there.
#pragma once

#include <vips/vips8>

#include <string>

namespace vantorix::imaging {

// Whether this build reads and writes bitmaps here rather than through
// libvips.
bool bitmaps_by_system();

// Whether the file at `path` begins as a bitmap does ("BM").
bool looks_like_bitmap(const std::string& path);

// The bitmap at `path` (its first frame) as 8-bit sRGB, with an alpha band
// when the file has one. Throws vantorix::Error when it cannot be read.
vips::VImage load_bitmap(const std::string& path);

// Writes `image` (8-bit RGB or RGBA, as load_bitmap gives) to `path` as a
// bitmap: 24 bits a pixel, or 32 with alpha. Throws vantorix::Error.
void save_bitmap(const vips::VImage& image, const std::string& path);

}  // namespace vantorix::imaging
