/*
 * Reduces a picture to three 8-bit sRGB bands in steps whose order matters: colour first, then
 * alpha, then spare bands and depth.
 */
#include "imaging/detail/flatten.h"

namespace vantorix::imaging {

vips::VImage flatten_onto_white(const vips::VImage& image) {
    vips::VImage rgb = image;
    if (rgb.interpretation() != VIPS_INTERPRETATION_sRGB || rgb.format() != VIPS_FORMAT_UCHAR)
        rgb = rgb.colourspace(VIPS_INTERPRETATION_sRGB);
    // The colours are sRGB by now, where a background of 255 means white.
    if (rgb.has_alpha())
        rgb = rgb.flatten(vips::VImage::option()->set("background", std::vector<double>{255.0}));
    if (rgb.bands() > 3) rgb = rgb.extract_band(0, vips::VImage::option()->set("n", 3));
    if (rgb.format() != VIPS_FORMAT_UCHAR) rgb = rgb.cast(VIPS_FORMAT_UCHAR);
    return rgb;
}

}  // namespace vantorix::imaging
