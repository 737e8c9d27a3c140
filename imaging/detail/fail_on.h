// How strictly libvips' readers take a damaged picture.
#pragma once

#include <vips/vips.h>

#include <string>

namespace vantorix::imaging {

// The `fail_on` level to read the picture file at `path` with, when
// `wanted` is the level asked for; the same for a picture in memory. The
// newer libvips of the Windows DLL reads the strips of a TIFF that cannot
// be read as blank unless asked to fail on decoding errors, where Debian's
// libvips refuses such a TIFF at any level: there TIFFs are read at
// VIPS_FAIL_ON_ERROR at least.
VipsFailOn fail_on_file(const std::string& path, VipsFailOn wanted);
VipsFailOn fail_on_buffer(const std::string& bytes, VipsFailOn wanted);

}  // namespace vantorix::imaging
