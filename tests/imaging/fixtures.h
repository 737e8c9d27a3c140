// Pictures made on the spot for the imaging tests, and readers of what the
// compression wrote.
#pragma once

#include <vips/vips8>

#include <cstdint>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "imaging/vips_runtime.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace vantorix::testing {

// A w × h sRGB picture: a colour gradient (so encoders have work to do),
// with an alpha band when `alpha` (left half opaque, right half fully
// transparent).
inline vips::VImage gradient(int w, int h, bool alpha = false) {
    imaging::ensure_vips();
    vips::VImage xy = vips::VImage::xyz(w, h);
    vips::VImage x = xy[0] * (255.0 / std::max(1, w - 1));
    vips::VImage y = xy[1] * (255.0 / std::max(1, h - 1));
    vips::VImage rgb = x.bandjoin(y).bandjoin((x + y) / 2.0).cast(VIPS_FORMAT_UCHAR);
    rgb = rgb.copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    if (!alpha) return rgb;
    vips::VImage a = (xy[0] < (w / 2)).ifthenelse(255, 0).cast(VIPS_FORMAT_UCHAR);
    return rgb.bandjoin(a);
}

// Saves `image` to `path` with the libvips writer named `saver` ("jpegsave",
// "pngsave", "gifsave", "webpsave", "tiffsave", "magicksave" (BMP) or
// "heifsave" (AVIF), or "heicsave" (HEIF with HEVC)).
inline void save(const vips::VImage& image, const std::string& saver, const std::string& path,
                 vips::VOption* options = nullptr) {
#ifdef _WIN32
    // The Windows libvips has no ImageMagick inside: the build machine's
    // ImageMagick writes the BMP, as it does inside Debian's libvips.
    if (saver == "magicksave") {
        const std::string png = path + ".source.png";
        image.pngsave(png.c_str());
        const ProcessResult r = run_process({"convert", png, "BMP:" + host_path(path)});
        std::filesystem::remove(std::filesystem::u8path(png));
        if (r.exit_code != 0) throw std::runtime_error("ImageMagick wrote no BMP: " + r.err);
        return;
    }
#endif
    if (!options) options = vips::VImage::option();
    options->set("in", image)->set("filename", path.c_str());
    if (saver == "magicksave") options->set("format", "bmp");
    if (saver == "heifsave") options->set("compression", VIPS_FOREIGN_HEIF_COMPRESSION_AV1);
    if (saver == "heicsave") options->set("compression", VIPS_FOREIGN_HEIF_COMPRESSION_HEVC);
    vips::VImage::call(saver == "heicsave" ? "heifsave" : saver.c_str(), options);
}

inline std::string make_picture(const std::filesystem::path& path, int w, int h,
                                const std::string& saver, bool alpha = false) {
    save(gradient(w, h, alpha), saver, path.u8string());
    return path.u8string();
}

// A header-only picture: file signature at the front, then padding.
inline std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out.push_back(static_cast<char>(v));
    return out;
}

// Decoded facts about a written file.
struct Decoded {
    std::string loader;  // "jpegload", "pngload", ...
    int width = 0, height = 0, bands = 0;
    VipsInterpretation interpretation = VIPS_INTERPRETATION_ERROR;
    int pages = 1;
    std::vector<double> pixel(int x, int y) const { return image.getpoint(x, y); }
    vips::VImage image;
};

inline Decoded decode(const std::string& path) {
    imaging::ensure_vips();
    Decoded d;
    d.image = vips::VImage::new_from_file(path.c_str(), vips::VImage::option()->set("n", -1));
    d.loader = d.image.get_string("vips-loader");
    d.width = d.image.width();
    d.pages = d.image.get_typeof("n-pages") ? d.image.get_int("n-pages") : 1;
    d.height =
        d.image.get_typeof("page-height") ? d.image.get_int("page-height") : d.image.height();
    d.bands = d.image.bands();
    d.interpretation = d.image.interpretation();
    return d;
}

// The JPEG file's marker segments (marker byte -> payloads), up to the scan.
inline std::multimap<int, std::string> jpeg_segments(const std::string& data) {
    std::multimap<int, std::string> out;
    std::size_t i = 2;
    while (i + 4 <= data.size() && static_cast<unsigned char>(data[i]) == 0xFF) {
        int marker = static_cast<unsigned char>(data[i + 1]);
        std::size_t len = (static_cast<unsigned char>(data[i + 2]) << 8) |
                          static_cast<unsigned char>(data[i + 3]);
        out.emplace(marker, data.substr(i + 4, len - 2));
        if (marker == 0xDA) break;
        i += 2 + len;
    }
    return out;
}

// The 64 luminance quantisation steps a baseline encoder uses at `quality`,
// in the file's zig-zag order.
inline std::vector<int> luminance_table(int quality) {
    static const int base[64] = {16,  11,  10,  16,  24, 40, 51,  61,  12,  12,  14,  19,  26,
                                 58,  60,  55,  14,  13, 16, 24,  40,  57,  69,  56,  14,  17,
                                 22,  29,  51,  87,  80, 62, 18,  22,  37,  56,  68,  109, 103,
                                 77,  24,  35,  55,  64, 81, 104, 113, 92,  49,  64,  78,  87,
                                 103, 121, 120, 101, 72, 92, 95,  98,  112, 100, 103, 99};
    static const int zigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                   12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                   35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                   58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
    int scale = quality < 50 ? 5000 / quality : 200 - 2 * quality;
    std::vector<int> out;
    for (int i = 0; i < 64; ++i) {
        int v = (base[zigzag[i]] * scale + 50) / 100;
        out.push_back(std::clamp(v, 1, 255));
    }
    return out;
}

struct JpegFacts {
    std::vector<int> luminance;     // first quantisation table, zig-zag order
    bool standard_huffman = false;  // the encoder's default DC luminance table
    bool has_metadata = false;      // EXIF, XMP or ICC segments
};

inline JpegFacts jpeg_facts(const std::string& path) {
    JpegFacts f;
    auto segments = jpeg_segments(read_file(path));
    auto dqt = segments.find(0xDB);
    if (dqt != segments.end() && dqt->second.size() >= 65 && (dqt->second[0] & 0xF0) == 0)
        for (int i = 0; i < 64; ++i)
            f.luminance.push_back(static_cast<unsigned char>(dqt->second[1 + i]));
    // Class 0, id 0, then the code counts of the standard DC luminance table.
    const std::string standard_dc = bytes({0x00, 0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0});
    auto range = segments.equal_range(0xC4);
    for (auto it = range.first; it != range.second; ++it)
        if (it->second.find(standard_dc) != std::string::npos) f.standard_huffman = true;
    f.has_metadata = segments.count(0xE1) + segments.count(0xE2) > 0;
    return f;
}

}  // namespace vantorix::testing
