// The description of a libvips failure.
#pragma once

#include <vips/vips8>

#include <string>

namespace vantorix::imaging {

// The library's message without trailing line breaks. The library keeps its
// messages in one buffer for the whole process and never empties it on its
// own; taking a failure's text empties it, so that the next failure's text
// carries only its own messages.
inline std::string vips_error_text(const vips::VError& e) {
    vips_error_clear();
    std::string text = e.what();
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text.empty() ? "图像库出错" : text;
}

}  // namespace vantorix::imaging
