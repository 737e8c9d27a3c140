#include "imaging/detail/picture_source.h"

#include <algorithm>
#include <cctype>

#include "core/error.h"
#include "core/text.h"
#include "imaging/detail/bitmap_codec.h"
#include "imaging/detail/fail_on.h"
#ifdef _WIN32
#include "imaging/detail/heic_windows.h"
#endif
#include "imaging/detail/vips_error.h"
#include "imaging/vips_runtime.h"

namespace vantorix::imaging {

namespace {

// ImageMagick names each version of the Windows and OS/2 bitmap apart:
// "BMP2", "BMP3" and "BMP" for the later ones.
bool is_bitmap_version(const std::string& name) {
    if (!text::starts_with(name, "BMP")) return false;
    return std::all_of(name.begin() + 3, name.end(),
                       [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
}

// "jpegload" gives "JPEG"; ImageMagick's loader names the format it found,
// every version of a bitmap "BMP".
std::string decoder_name(const vips::VImage& image) {
    std::string loader = image.get_typeof("vips-loader") ? image.get_string("vips-loader") : "";
    for (const char* suffix : {"_source", "_buffer", "_file"})
        if (text::ends_with(loader, suffix))
            loader.resize(loader.size() - std::string(suffix).size());
    if (text::ends_with(loader, "load")) loader.resize(loader.size() - 4);
    if (loader == "magick" && image.get_typeof("magick-format")) {
        const std::string format = text::ascii_upper(image.get_string("magick-format"));
        return is_bitmap_version(format) ? "BMP" : format;
    }
    return text::ascii_upper(loader);
}

}  // namespace

Picture open_picture(const std::string& path) {
    ensure_vips();
    // Warnings of earlier pictures stay in the library's message buffer;
    // a failure of this one should not repeat them.
    vips_error_clear();
    Picture picture;
    if (bitmaps_by_system() && looks_like_bitmap(path)) {
        picture.image = load_bitmap(path);
        picture.format_name = "BMP";
        return picture;
    }
    try {
        picture.image = vips::VImage::new_from_file(
            path.c_str(), vips::VImage::option()
                              ->set("access", VIPS_ACCESS_SEQUENTIAL)
                              ->set("fail_on", fail_on_file(path, VIPS_FAIL_ON_TRUNCATED)));
    } catch (const vips::VError& e) {
        throw Error("无法打开图片 " + path + ": " + vips_error_text(e));
    }
    picture.format_name = decoder_name(picture.image);
#ifdef _WIN32
    // libvips' DLL reads a HEVC picture's header but cannot decode it.
    if (needs_own_heic_decoder(picture.image)) {
        picture.image = load_heic(path);
        return picture;
    }
#endif
    // ImageMagick reads a great many formats; of those only bitmaps are taken.
    const std::string loader = picture.image.get_string("vips-loader");
    if (text::starts_with(loader, "magickload") && picture.format_name != "BMP")
        throw Error("无法处理的图片格式: " + picture.format_name);
    if (picture.image.get_typeof("palette-bit-depth"))
        picture.palette_bit_depth = picture.image.get_int("palette-bit-depth");
    picture.palette = picture.palette_bit_depth != 0 || picture.format_name == "GIF";
    return picture;
}

}  // namespace vantorix::imaging
