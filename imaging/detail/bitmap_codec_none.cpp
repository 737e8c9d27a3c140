// Systems whose libvips reads and writes bitmaps itself (through
// ImageMagick): nothing here is called.
#include "core/error.h"
#include "imaging/detail/bitmap_codec.h"

namespace vantorix::imaging {

bool bitmaps_by_system() {
    return false;
}

bool looks_like_bitmap(const std::string&) {
    return false;
}

vips::VImage load_bitmap(const std::string& path) {
    throw Error("无法打开图片 " + path);
}

void save_bitmap(const vips::VImage&, const std::string& path) {
    throw Error("无法保存图片 " + path);
}

}  // namespace vantorix::imaging
