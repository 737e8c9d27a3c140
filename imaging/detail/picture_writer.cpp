#include "imaging/detail/picture_writer.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include "core/error.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/text.h"
#include "imaging/detail/bitmap_codec.h"
#include "imaging/detail/flatten.h"
#include "imaging/detail/jpeg_huffman.h"
#include "imaging/detail/vips_error.h"
#ifdef _WIN32
#include "imaging/detail/heic_windows.h"
#endif

namespace vantorix::imaging {

namespace {

using vips::VImage;

// JPEG with optimised Huffman tables. The library's optimising writer holds
// every coefficient of the picture (15 MB for 1920x2600) until the end; the
// same bytes come from its plain output with the tables found afterwards.
// The plain output goes to the file and is read back: the library's writer
// to memory leaves about a kilobyte behind at every call.
void write_jpeg(const VImage& image, const std::string& path) {
    auto options = [] { return VImage::option()->set("Q", JPEG_QUALITY)->set("strip", true); };
    image.jpegsave(path.c_str(), options());
    const std::filesystem::path file = std::filesystem::u8path(path);
    std::string plain;
    {
        std::ifstream in(file, std::ios::binary);
        plain.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (!in.good() && !in.eof()) throw Error("无法读取文件: " + path);
    }
    const std::optional<std::string> coded = with_optimal_huffman_tables(plain);
    if (!coded) {
        image.jpegsave(path.c_str(), options()->set("optimize_coding", true));
        return;
    }
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(coded->data(), static_cast<std::streamsize>(coded->size()));
    out.close();
    if (!out) throw Error("无法写入文件: " + path);
}

// JPEG as the picture is: a palette or an alpha band cannot be held.
void write_jpeg_unconverted(const Picture& picture, const std::string& path) {
    const VImage& image = picture.image;
    if (picture.palette) throw Error("无法以JPEG格式保存P模式的图片");
    if (image.has_alpha())
        throw Error(std::string("无法以JPEG格式保存") + (image.bands() == 2 ? "LA" : "RGBA") +
                    "模式的图片");
    write_jpeg(image, path);
}

void write_png(const Picture& picture, const std::string& path) {
    auto options = VImage::option()
                       ->set("compression", PNG_COMPRESS_LEVEL)
                       ->set("filter", VIPS_FOREIGN_PNG_FILTER_ALL)
                       ->set("strip", true);
    // A palette PNG whose pixels are untouched holds at most 2^depth colours:
    // it is written with a palette again, which maps every colour exactly.
    if (picture.palette_bit_depth > 0 && !picture.resampled)
        options->set("palette", true)
            ->set("Q", 100)
            ->set("dither", 0.0)
            ->set("bitdepth", picture.palette_bit_depth);
    picture.image.pngsave(path.c_str(), options);
}

// The writer for a format written in its own kind, or nullptr.
const char* own_format_writer(const std::string& name) {
    if (name == "GIF") return "gifsave";
    if (name == "TIFF" || name == "TIF") return "tiffsave";
    if (name == "BMP") return "magicksave";
    if (name == "HEIF" || name == "HEIC") return "heifsave";
    return nullptr;
}

bool coded_with_av1(const VImage& image) {
    return image.get_typeof("heif-compression") &&
           std::string(image.get_string("heif-compression")) == "av1";
}

void write_own_format(const VImage& image, const char* writer, const std::string& name,
                      const std::string& path) {
#ifdef _WIN32
    // libvips' DLL encodes HEIF only with AV1: HEVC goes through the
    // program's own libheif and x265 (detail/heic_windows.h).
    if (std::string(writer) == "heifsave" && !coded_with_av1(image)) {
        save_heic(image, path);
        return;
    }
#endif
    auto options = VImage::option()->set("in", image)->set("filename", path.c_str());
    options->set("strip", true);
    if (std::string(writer) == "magicksave") options->set("format", name.c_str());
    if (std::string(writer) == "heifsave" && coded_with_av1(image))
        options->set("compression", VIPS_FOREIGN_HEIF_COMPRESSION_AV1);
    VImage::call(writer, options);
}

std::string quality_line() {
    return "以JPEG格式压缩，质量=" + std::to_string(JPEG_QUALITY);
}

}  // namespace

std::vector<std::string> written_extensions(const std::string& save_format_name) {
    const std::string name = text::ascii_upper(save_format_name);
    if (name == "PNG") return {".png"};
    if (name == "GIF") return {".gif"};
    if (name == "TIFF" || name == "TIF") return {".tiff", ".tif"};
    if (name == "BMP") return {".bmp"};
    if (name == "HEIF" || name == "HEIC") return {".heic", ".heif"};
    return {".jpg", ".jpeg", ".jpe", ".jfif"};
}

void write_picture(const Picture& picture, const std::string& save_format_name,
                   const std::string& path) {
    const std::string name = text::ascii_upper(save_format_name);
    try {
        if (name == "JPG" || name == "JPEG") {
            write_jpeg_unconverted(picture, path);
            log::info(quality_line());
        } else if (name == "PNG") {
            write_png(picture, path);
            log::info("以PNG格式压缩，压缩级别=" + std::to_string(PNG_COMPRESS_LEVEL));
        } else if (name == "WEBP") {
            write_jpeg(flatten_onto_white(picture.image), path);
            log::info("将WEBP转换为JPEG格式，质量=" + std::to_string(JPEG_QUALITY));
        } else if (name == "BMP" && bitmaps_by_system()) {
            save_bitmap(picture.image, path);
            log::info("保存为原始格式: " + save_format_name);
        } else if (const char* writer = own_format_writer(name)) {
            write_own_format(picture.image, writer, name, path);
            log::info("保存为原始格式: " + save_format_name);
        } else {
            log::warning("不支持的图片格式: " + save_format_name + "，将转换为JPEG保存");
            write_jpeg_unconverted(picture, path);
            log::info(quality_line());
        }
    } catch (const vips::VError& e) {
        throw Error(vips_error_text(e));
    }
}

}  // namespace vantorix::imaging
