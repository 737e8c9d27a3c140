#include "imaging/detail/heic_windows.h"

#include <cstring>

#include "imaging/detail/heif_pixels_windows.h"

namespace vantorix::imaging {

bool needs_own_heic_decoder(const vips::VImage& opened) {
    if (!opened.get_typeof("vips-loader") || !opened.get_typeof("heif-compression")) return false;
    return std::strncmp(opened.get_string("vips-loader"), "heifload", 8) == 0 &&
           std::strcmp(opened.get_string("heif-compression"), "hevc") == 0;
}

vips::VImage load_heic(const std::string& path) {
    const HeifPixels pixels = decode_heif_pixels(path);
    vips::VImage image;
    if (pixels.deep())
        image = vips::VImage::new_from_memory_copy(
            pixels.samples16.data(), pixels.samples16.size() * sizeof(std::uint16_t), pixels.width,
            pixels.height, pixels.bands, VIPS_FORMAT_USHORT);
    else
        image = vips::VImage::new_from_memory_copy(pixels.samples8.data(), pixels.samples8.size(),
                                                   pixels.width, pixels.height, pixels.bands,
                                                   VIPS_FORMAT_UCHAR);
    const VipsInterpretation interpretation =
        pixels.deep() ? VIPS_INTERPRETATION_RGB16 : VIPS_INTERPRETATION_sRGB;
    return image.copy(vips::VImage::option()->set("interpretation", interpretation));
}

}  // namespace vantorix::imaging
