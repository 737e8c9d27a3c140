// Writing HEIF copies with libheif and x265 in the Windows build, as
// libvips' heifsave writes them on Linux. This unit is compiled without
// libvips' headers, as heif_pixels_windows.cpp is.
#pragma once

#include <string>

#include "imaging/detail/heif_pixels_windows.h"

namespace vantorix::imaging {

// Writes `pixels` (RGB or RGBA) to `path` as a HEIF file holding one
// HEVC-coded picture, with the settings heifsave uses by default: quality
// 50, 4:2:0 chroma, libheif's own colour conversion and x265 parameters,
// the alpha band as an alpha picture, no metadata. The samples are 8-bit
// (`samples8`, bit_depth 8) or hold `bit_depth` bits in 16 (`samples16`,
// bit_depth 12 for deeper pictures). Replaces any file at `path`. Throws
// vantorix::Error when it cannot be encoded or written.
void write_heif_pixels(const HeifPixels& pixels, int bit_depth, const std::string& path);

}  // namespace vantorix::imaging
