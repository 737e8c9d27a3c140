// Pictures in a format that spreadsheet programs may not show, turned into
// PNG for a workbook.
#pragma once

#include <string>

namespace vantorix::imaging {

// The PNG encoding (libvips' default settings) of the picture whose file
// bytes are `bytes`; `path` names the file in errors. Throws
// vantorix::Error ("无法识别的图片格式: …") when the bytes are no picture
// the image library reads, ("图片尺寸过大，无法转换: …") when it has more than
// MAX_IMAGE_PIXELS pixels, and ("图片无法转换为 PNG: …") when the encoding
// fails.
std::string picture_to_png(const std::string& bytes, const std::string& path);

}  // namespace vantorix::imaging
