/*
 * Carries pictures between libvips images and HeifPixels, the plain sample buffers the HEIF
 * decoder and writer work on. Loading decodes the file, copies its 8- or 16-bit samples into a
 * libvips image and tags the colour space. Saving goes the other way: ready_for_heif settles bands
 * and sample format, then save_heic renders the pixels and shifts each sample to the depth handed
 * to the writer.
 */
#include "imaging/detail/heic_windows.h"

#include <cstdint>
#include <cstring>
#include <memory>

#include "imaging/detail/heif_pixels_windows.h"
#include "imaging/detail/heif_writer_windows.h"

namespace vantorix::imaging {

bool needs_own_heic_decoder(const vips::VImage& opened) {
    // get_string throws for a field the image does not have, so both are looked up first; a
    // picture without them is left to libvips.
    if (!opened.get_typeof("vips-loader") || !opened.get_typeof("heif-compression")) return false;
    return std::strncmp(opened.get_string("vips-loader"), "heifload", 8) == 0 &&
           std::strcmp(opened.get_string("heif-compression"), "hevc") == 0;
}

namespace {

// The samples are copied, so the HeifPixels may be a temporary, as it is in both loaders. libvips
// wants the length in bytes: 100 × 50 RGB pixels are 15000 samples, or 30000 bytes when deep.
vips::VImage image_of(const HeifPixels& pixels) {
    vips::VImage image;
    if (pixels.deep())
        image = vips::VImage::new_from_memory_copy(
            pixels.samples16.data(), pixels.samples16.size() * sizeof(std::uint16_t), pixels.width,
            pixels.height, pixels.bands, VIPS_FORMAT_USHORT);
    else
        image = vips::VImage::new_from_memory_copy(pixels.samples8.data(), pixels.samples8.size(),
                                                   pixels.width, pixels.height, pixels.bands,
                                                   VIPS_FORMAT_UCHAR);
    // The tag sets the scale later steps assume, with white at 65535 or at 255, and RGB16 is also
    // what makes save_heic choose 12 bits.
    const VipsInterpretation interpretation =
        pixels.deep() ? VIPS_INTERPRETATION_RGB16 : VIPS_INTERPRETATION_sRGB;
    return image.copy(vips::VImage::option()->set("interpretation", interpretation));
}

}  // namespace

vips::VImage load_heic(const std::string& path) {
    return image_of(decode_heif_pixels(path));
}

vips::VImage load_heic_in_memory(const std::string& bytes, const std::string& path) {
    return image_of(decode_heif_pixels_in_memory(bytes, path));
}

namespace {

bool eight_bit(VipsBandFormat format) {
    return format == VIPS_FORMAT_UCHAR || format == VIPS_FORMAT_CHAR;
}

// heifsave's table of band formats: 8-bit stays 8-bit, the rest is ushort.
VipsBandFormat heif_format(VipsBandFormat format) {
    return eight_bit(format) ? VIPS_FORMAT_UCHAR : VIPS_FORMAT_USHORT;
}

// Goes by the colour space tag, not the sample format: ushort samples tagged sRGB do not count as
// 16-bit here.
bool sixteen_bit_type(const vips::VImage& image) {
    const VipsInterpretation type = image.interpretation();
    return type == VIPS_INTERPRETATION_RGB16 || type == VIPS_INTERPRETATION_GREY16;
}

// The image as libvips makes it ready for a saver of RGB and RGBA: other
// colour spaces and one or two bands to RGB (RGB16 for more than 8 bits),
// at most four bands, 16-bit types cast to ushort, then heifsave's formats.
vips::VImage ready_for_heif(vips::VImage in) {
    auto to_rgb = [](const vips::VImage& image) {
        return image.colourspace(eight_bit(heif_format(image.format()))
                                     ? VIPS_INTERPRETATION_sRGB
                                     : VIPS_INTERPRETATION_RGB16);
    };
    const VipsInterpretation type = in.interpretation();
    // Colour spaces libvips has no conversion for are left as they are instead of failing in
    // colourspace.
    if (in.bands() >= 3 && type != VIPS_INTERPRETATION_CMYK && type != VIPS_INTERPRETATION_sRGB &&
        type != VIPS_INTERPRETATION_RGB16 && type != VIPS_INTERPRETATION_scRGB &&
        vips_colourspace_issupported(in.get_image()))
        in = to_rgb(in);
    // Grey becomes RGB, and grey with alpha becomes RGBA.
    if (in.bands() < 3) in = to_rgb(in);
    if (in.bands() > 4) in = in.extract_band(0, vips::VImage::option()->set("n", 4));
    if (sixteen_bit_type(in) && !eight_bit(in.format())) in = in.cast(VIPS_FORMAT_USHORT);
    // Leaves uchar or ushort, the two formats save_heic reads the rendered block as.
    return in.cast(heif_format(in.format()));
}

}  // namespace

void save_heic(const vips::VImage& image, const std::string& path) {
    const vips::VImage ready = ready_for_heif(image);
    // 12 bits for 16-bit types, else 8; samples moved as heifsave moves them.
    const int bit_depth = sixteen_bit_type(ready) ? 12 : 8;
    const int source_bits = sixteen_bit_type(ready) ? 16 : 8;
    HeifPixels pixels;
    pixels.width = ready.width();
    pixels.height = ready.height();
    pixels.bands = ready.bands();
    std::size_t size = 0;
    std::unique_ptr<void, decltype(&g_free)> memory(ready.write_to_memory(&size), g_free);
    // Counts samples, whereas size is in bytes and twice as large for ushort.
    const std::size_t count = static_cast<std::size_t>(pixels.width) * pixels.height * pixels.bands;
    if (bit_depth == 8)
        pixels.samples8.reserve(count);
    else
        pixels.samples16.reserve(count);
    // 8-bit samples under a 16-bit type are moved up to 12 bits, so 255 becomes 255 << 4 = 4080.
    if (ready.format() == VIPS_FORMAT_UCHAR) {
        const auto* from = static_cast<const std::uint8_t*>(memory.get());
        if (bit_depth == 8)
            pixels.samples8.assign(from, from + count);
        else
            for (std::size_t i = 0; i < count; ++i)
                pixels.samples16.push_back(static_cast<std::uint16_t>(from[i] << (bit_depth - 8)));
    } else {
        const auto* from = static_cast<const std::uint16_t*>(memory.get());
        // A 16-bit type gives 16 - 12 = 4, so 65535 becomes 4095, the top of the 12-bit range. For
        // ushort samples of an 8-bit type the shift is 0, and 200 stays 200.
        const int shift = source_bits - bit_depth;
        if (bit_depth == 8)
            for (std::size_t i = 0; i < count; ++i)
                pixels.samples8.push_back(static_cast<std::uint8_t>(from[i] >> shift));
        else
            for (std::size_t i = 0; i < count; ++i)
                pixels.samples16.push_back(static_cast<std::uint16_t>(from[i] >> shift));
    }
    write_heif_pixels(pixels, bit_depth, path);
}

}  // namespace vantorix::imaging
