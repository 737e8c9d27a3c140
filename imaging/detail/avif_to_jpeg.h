// Converting an AVIF picture into a JPEG file.
#pragma once

#include <string>

namespace vantorix::imaging {

// Decodes the primary image of the AVIF file at `avif_path` to 8-bit RGB
// (RGBA when it has alpha, then laid over white) and writes it unresized to
// `jpeg_path` as JPEG at JPEG_QUALITY without optimised Huffman tables.
// Throws vantorix::Error when the file cannot be decoded, is larger than
// MAX_IMAGE_PIXELS, or the JPEG cannot be written.
void convert_avif_to_jpeg(const std::string& avif_path, const std::string& jpeg_path);

}  // namespace vantorix::imaging
