// Turning a downloaded picture into the smaller copy that goes into the
// workbook.
#pragma once

#include <string>

namespace vantorix::imaging {

struct CompressionResult {
    bool success = false;
    // The file written: the wanted output path, or for an AVIF source that
    // path with the extension ".jpg". Empty on failure.
    std::string output_path;
    // The source file's current path, after any extension repair.
    std::string image_path;
};

// Repairs the extension of the picture at `image_path`, then writes its copy
// to `output_path` (creating the folder): AVIF becomes JPEG under the ".jpg"
// name; anything else is turned to stand as its orientation tag asks, shrunk
// to fit when larger than MAX_WIDTH × MAX_HEIGHT (as shown) with a Lanczos-3
// filter, and written by format (JPEG at JPEG_QUALITY, PNG at
// PNG_COMPRESS_LEVEL, WebP as JPEG over white, other formats in their own
// kind). Every step is logged. Failures are logged and reported in the
// result, except in the AVIF conversion, whose failures are thrown as
// vantorix::Error.
CompressionResult compress_image(const std::string& image_path, const std::string& output_path);

}  // namespace vantorix::imaging
