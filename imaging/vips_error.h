// The description of a libvips failure.
#pragma once

#include <vips/vips8>

#include <string>

namespace vantorix::imaging {

// The library's message without trailing line breaks.
inline std::string vips_error_text(const vips::VError& e) {
    std::string text = e.what();
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text.empty() ? "图像库出错" : text;
}

}  // namespace vantorix::imaging
