// Writing the compressed copy of a picture in the format its name chooses.
#pragma once

#include <string>
#include <vector>

#include "imaging/detail/picture_source.h"

namespace vantorix::imaging {

// Writes `picture` to `path`, replacing any file there, and logs how:
// - "JPG"/"JPEG": JPEG at JPEG_QUALITY with optimised Huffman tables; the
//   pixels go unconverted, so a picture with alpha or a palette fails;
// - "PNG": PNG at zlib level PNG_COMPRESS_LEVEL with adaptive row filters,
//   with a palette again when the source had one and was not resized;
// - "WEBP": flattened onto white and written as JPEG as above;
// - "GIF", "TIFF"/"TIF", "BMP", "HEIF": that format with its default settings;
// - any other name: a WARNING, then JPEG as above.
// No metadata is written. `save_format_name` is compared in upper case.
// Throws vantorix::Error when the write fails.
void write_picture(const Picture& picture, const std::string& save_format_name,
                   const std::string& path);

// The file extensions (lower case, with their dot) that name what
// write_picture writes for `save_format_name`, the usual one first: ".jpg"
// for every name written as JPEG (WEBP and unknown names included).
std::vector<std::string> written_extensions(const std::string& save_format_name);

}  // namespace vantorix::imaging
