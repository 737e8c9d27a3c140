#include "imaging/compress_image.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <shared_mutex>
#include <system_error>
#include <vector>

#include "core/error.h"
#include "core/log.h"
#include "core/new_file.h"
#include "core/text.h"
#include "imaging/detail/avif_to_jpeg.h"
#include "imaging/detail/lanczos_resize.h"
#include "imaging/detail/orientation.h"
#include "imaging/detail/picture_source.h"
#include "imaging/detail/picture_writer.h"
#include "imaging/detail/vips_error.h"
#include "imaging/detect_image_type.h"
#include "imaging/file_extension.h"
#include "imaging/fit_size.h"
#include "imaging/heap_policy.h"
#include "imaging/vips_runtime.h"

namespace vantorix::imaging {

namespace {

namespace fs = std::filesystem;

fs::path as_path(const std::string& utf8) {
    return fs::u8path(utf8);
}

std::uintmax_t size_of(const std::string& path) {
    std::error_code ec;
    std::uintmax_t size = fs::file_size(as_path(path), ec);
    if (ec) throw Error("无法读取文件大小 " + path + ": " + ec.message());
    return size;
}

std::string two_decimals(double value) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", value);
    return buf;
}

std::string size_text(PixelSize s) {
    return std::to_string(s.width) + "x" + std::to_string(s.height);
}

// `image` with each value rounded to the nearest whole number (halves up)
// and cut to the range of `format`.
vips::VImage rounded(const vips::VImage& image, VipsBandFormat format) {
    return (image + 0.5).cast(format);
}

// Shrinks `image` to exactly `target`. Transparent pictures are resampled
// with premultiplied alpha so that hidden colours do not bleed into edges;
// 8-bit ones by the same filter as opaque ones, premultiplied into whole
// 8-bit values.
vips::VImage resize_to(const vips::VImage& image, PixelSize target) {
    if (target.width <= 0 || target.height <= 0)
        throw Error("调整后的图片尺寸无效: " + size_text(target));
    const double hscale = static_cast<double>(target.width) / image.width();
    const double vscale = static_cast<double>(target.height) / image.height();
    auto options = [vscale] {
        return vips::VImage::option()->set("vscale", vscale)->set("kernel", VIPS_KERNEL_LANCZOS3);
    };
    vips::VImage out;
    if (image.has_alpha() && lanczos_supports(image)) {
        const vips::VImage premultiplied = rounded(image.premultiply(), VIPS_FORMAT_UCHAR);
        out = rounded(lanczos_resize(premultiplied, target.width, target.height).unpremultiply(),
                      VIPS_FORMAT_UCHAR);
    } else if (image.has_alpha()) {
        out = image.premultiply().resize(hscale, options()).unpremultiply().cast(image.format());
    } else if (lanczos_supports(image)) {
        out = lanczos_resize(image, target.width, target.height);
    } else {
        out = image.resize(hscale, options());
    }
    if (out.width() != target.width || out.height() != target.height)
        throw Error("调整图片尺寸失败: 得到" + size_text({out.width(), out.height()}) + "，应为" +
                    size_text(target));
    return out;
}

std::string extension_format_name(const std::string& path) {
    std::string ext = current_extension(path);
    if (!ext.empty()) ext.erase(0, 1);
    return text::ascii_upper(ext);
}

// Writes a new file at `path` through `write`, which is handed a temporary
// file beside it; the file takes its name only when complete and never
// replaces anything that holds the name. When that is why it fails,
// `failure` becomes name_taken.
template <typename Write>
void write_new(const std::string& path, Write write, CompressionFailure& failure) {
    fs::path folder = as_path(path).parent_path();
    if (!folder.empty()) fs::create_directories(folder);
    files::TempFile temp(folder.empty() ? std::string(".") : folder.u8string(), "picture");
    temp.close();
    write(temp.path());
    try {
        temp.commit(path);
    } catch (...) {
        if (files::name_taken(path)) failure = CompressionFailure::name_taken;
        throw;
    }
}

CompressionResult failed(const std::string& image_path, CompressionFailure failure) {
    CompressionResult result;
    result.image_path = image_path;
    result.failure = failure;
    return result;
}

// Keeps a long run of pictures from growing the heap.
struct ReleaseHeapSurplus {
    ~ReleaseHeapSurplus() { release_heap_surplus(); }
};

CompressionResult convert_avif(const std::string& image_path, const std::string& output_path) {
    log::info("格式为AVIF，转换为jpeg");
    const std::string jpeg_path = without_extension(output_path) + ".jpg";
    log::info("AVIF转换为全新路径-->" + jpeg_path);
    CompressionFailure failure = CompressionFailure::none;
    write_new(
        jpeg_path, [&](const std::string& path) { convert_avif_to_jpeg(image_path, path); },
        failure);
    return {true, jpeg_path, image_path};
}

// The name of the copy: the wanted one when its extension names the format
// written; else the source's (repaired) extension when that does; else the
// format's usual extension. So a PNG downloaded as "x.jpg" and repaired to
// "x.png" gets the copy "x.png", and a WebP written as JPEG gets "x.jpg".
std::string copy_path(const std::string& wanted, const std::string& source,
                      const std::string& save_format) {
    const std::vector<std::string> fitting = written_extensions(save_format);
    auto fits = [&](const std::string& ext) {
        return std::find(fitting.begin(), fitting.end(), text::ascii_lower(ext)) != fitting.end();
    };
    const std::string wanted_ext = text::split_path_extension(wanted).second;
    if (fits(wanted_ext)) return wanted;
    const std::string source_ext = text::split_path_extension(source).second;
    return without_extension(wanted) + (fits(source_ext) ? source_ext : fitting.front());
}

// Makes the copy and returns its path; when a step throws, `failure` tells
// which kind of step it was.
std::string compress_general(const std::string& image_path,
                             const std::optional<std::string>& format_name,
                             const std::string& wanted_path, CompressionFailure& failure) {
    log::info("即将打开图片--->" + image_path);
    failure = CompressionFailure::unreadable;
    Picture picture = open_picture(image_path);
    // Sizes are those of the picture as shown. A picture that is to be shown
    // turned is shrunk as stored, to the turned size, and turned afterwards:
    // the same pixels, with only the copy held in memory to turn it.
    const int orientation = orientation_of(picture.image);
    const PixelSize original =
        shown_size({picture.image.width(), picture.image.height()}, orientation);
    log::info("原始图片尺寸: " + size_text(original));
    failure = CompressionFailure::too_many_pixels;
    check_pixel_count(original);

    std::optional<PixelSize> target = fitted_size(original);
    if (target) {
        log::info("调整图片尺寸为: " + size_text(*target));
        failure = CompressionFailure::resize_failed;
        picture.image = resize_to(picture.image, shown_size(*target, orientation));
        picture.resampled = true;
        log::info("img.resize结束");
    }
    // From here on the pixels are decoded: turning the picture upright reads
    // them all, and otherwise writing the copy does.
    failure = CompressionFailure::write_failed;
    if (orientation != 1) picture.image = stand_upright(picture.image, orientation);

    const std::string save_format =
        target ? extension_format_name(image_path) : picture.format_name;
    log::info("格式1为-->" + save_format);
    log::info("格式2为-->" + format_name.value_or(""));
    const std::string output_path = copy_path(wanted_path, image_path, save_format);
    write_new(
        output_path, [&](const std::string& path) { write_picture(picture, save_format, path); },
        failure);

    const std::uintmax_t source_size = size_of(image_path);
    const std::uintmax_t copy_size = size_of(output_path);
    const double reduction = static_cast<double>(source_size) - static_cast<double>(copy_size);
    const double percentage = source_size > 0 ? reduction / source_size * 100.0 : 0.0;
    log::info("图片压缩完成: " + image_path + " -> " + output_path);
    log::info("文件大小: " + two_decimals(source_size / 1024.0) + "KB -> " +
              two_decimals(copy_size / 1024.0) + "KB (减少 " + two_decimals(percentage) + "%)");
    return output_path;
}

// compress_image, with the library's gate held.
CompressionResult compress_held(const std::string& image_path, const std::string& output_path) {
    std::error_code ec;
    if (!fs::exists(as_path(image_path), ec)) {
        log::error("图片文件不存在: " + image_path);
        return failed(image_path, CompressionFailure::missing);
    }
    std::uintmax_t size = fs::file_size(as_path(image_path), ec);
    if (!ec && size == 0) {
        log::error("图片文件大小为0: " + image_path);
        return failed(image_path, CompressionFailure::empty);
    }
    if (!ec) log::info("原始图片文件大小: " + std::to_string(size) + " 字节");

    auto [current_path, format_name] = detect_image_type_and_fix_extension(image_path);
    ReleaseHeapSurplus release_on_return;
    if (format_name == "AVIF") return convert_avif(current_path, output_path);

    CompressionFailure failure = CompressionFailure::unreadable;
    try {
        if (ec) throw Error("无法读取文件大小 " + image_path + ": " + ec.message());
        return {true, compress_general(current_path, format_name, output_path, failure),
                current_path};
    } catch (const vips::VError& e) {
        log::error("压缩图片时出错: " + vips_error_text(e));
    } catch (...) {
        log::error("压缩图片时出错: " + describe(std::current_exception()));
    }
    return failed(current_path, failure);
}

}  // namespace

CompressionResult compress_image(const std::string& image_path, const std::string& output_path) {
    // One picture at a time, so that the library's messages, which come on
    // its own threads, are held with the records of the picture they are
    // about when those are held.
    std::lock_guard<LibraryGate> lock(library_lock());
    LibraryMessagesTo messages(log::current_capture());
    return compress_held(image_path, output_path);
}

CompressionResult compress_image_alongside(const std::string& image_path,
                                           const std::string& output_path, bool& told_apart) {
    told_apart = false;
    LibraryGate& gate = library_lock();
    std::shared_lock<LibraryGate> lock(gate);
    const std::uint64_t before = gate.messages();
    CompressionResult result = compress_held(image_path, output_path);
    told_apart = result.success && gate.messages() == before;
    return result;
}

}  // namespace vantorix::imaging
