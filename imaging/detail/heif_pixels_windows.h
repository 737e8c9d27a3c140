// The pixels of a HEIF picture as libheif and libde265 of the Windows build
// decode them. This unit is compiled without libvips' headers: those carry
// the headers of the libheif inside libvips' DLL, a newer one than the
// program links.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vantorix::imaging {

// Interleaved RGB or RGBA samples, row after row without padding: 8 bits a
// sample, or 16 when the picture has more than 8 (the value moved to the
// top bits, as libvips' HEIF loader gives it).
struct HeifPixels {
    std::vector<std::uint8_t> samples8;    // 8-bit pictures
    std::vector<std::uint16_t> samples16;  // deeper pictures
    int width = 0, height = 0, bands = 0;
    bool deep() const { return !samples16.empty(); }
};

// Decodes the primary image of the HEIF file at `path` with libheif's
// transformations (rotation, mirroring, crop) applied; an orientation in its
// EXIF is not. Throws vantorix::Error when it cannot be read or decoded, or
// is larger than MAX_IMAGE_PIXELS (checked before any pixel is decoded).
HeifPixels decode_heif_pixels(const std::string& path);

// The same for a file's bytes; `path` names it in errors.
HeifPixels decode_heif_pixels_in_memory(const std::string& bytes, const std::string& path);

}  // namespace vantorix::imaging
