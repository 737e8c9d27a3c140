/*
 * Decodes the primary image of a HEIF file with libheif into unpadded rows of interleaved RGB or
 * RGBA. The file is held whole in memory, and libheif reads those bytes in place, so they have to
 * outlive the context. Pictures of up to 8 bits fill samples8; deeper ones fill samples16, moved
 * up to the 16-bit range.
 */
#include "imaging/detail/heif_pixels_windows.h"

#include <libheif/heif.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>

#include "core/error.h"
#include "imaging/detail/heif_owners.h"
#include "imaging/pixel_size.h"

namespace vantorix::imaging {

namespace {

// libheif may leave the message null, which must not reach the string concatenation.
void check(heif_error err, const std::string& path) {
    if (err.code != heif_error_Ok)
        throw Error("无法解码HEIF图片 " + path + ": " + (err.message ? err.message : "未知错误"));
}

// The file's bytes, read through its UTF-8 name (libheif would open a
// narrow name in the code page).
std::string read_file(const std::string& path) {
    std::ifstream in(std::filesystem::u8path(path), std::ios::binary);
    if (!in) throw Error("无法打开图片 " + path);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw Error("无法读取文件: " + path);
    return bytes;
}

}  // namespace

HeifPixels decode_heif_pixels(const std::string& path) {
    // The temporary string lives until the whole expression is done, and so through the decoding
    // that borrows it.
    return decode_heif_pixels_in_memory(read_file(path), path);
}

HeifPixels decode_heif_pixels_in_memory(const std::string& file, const std::string& path) {
    // Threads arriving together wait here until one of them has initialised the library.
    static std::once_flag once;
    std::call_once(once, [] { heif_init(nullptr); });

    std::unique_ptr<heif_context, ContextFree> ctx(heif_context_alloc());
    if (!ctx) throw Error("无法解码HEIF图片 " + path + ": 内存不足");
    check(heif_context_read_from_memory_without_copy(ctx.get(), file.data(), file.size(), nullptr),
          path);
    heif_image_handle* raw_handle = nullptr;
    check(heif_context_get_primary_image_handle(ctx.get(), &raw_handle), path);
    std::unique_ptr<heif_image_handle, HandleRelease> handle(raw_handle);

    HeifPixels out;
    out.width = heif_image_handle_get_width(handle.get());
    out.height = heif_image_handle_get_height(handle.get());
    // Refuses an oversized picture by the handle's size, before memory is spent on its pixels.
    check_pixel_count({out.width, out.height});
    const bool alpha = heif_image_handle_has_alpha_channel(handle.get()) != 0;
    const int bits = heif_image_handle_get_luma_bits_per_pixel(handle.get());
    const bool deep = bits > 8;
    out.bands = alpha ? 4 : 3;
    // Deep samples are asked for with the low byte first, the order in which the loop at the end
    // puts them together.
    const heif_chroma chroma =
        deep ? (alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
             : (alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);

    heif_image* raw_image = nullptr;
    // Null options mean libheif's defaults, under which the file's rotation, mirroring and
    // cropping are applied.
    check(heif_decode_image(handle.get(), &raw_image, heif_colorspace_RGB, chroma, nullptr), path);
    std::unique_ptr<heif_image, ImageRelease> image(raw_image);
    int stride = 0;
    const uint8_t* plane =
        heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    if (!plane) throw Error("无法解码HEIF图片 " + path + ": 没有像素数据");
    // The rows are copied at the size of the decoded plane itself.
    out.width = heif_image_get_width(image.get(), heif_channel_interleaved);
    out.height = heif_image_get_height(image.get(), heif_channel_interleaved);

    // Samples in a row, not bytes; libheif's stride is in bytes and may include padding, so source
    // and target rows advance separately.
    const std::size_t samples = static_cast<std::size_t>(out.width) * out.bands;
    if (!deep) {
        out.samples8.resize(samples * out.height);
        for (int y = 0; y < out.height; ++y)
            std::memcpy(out.samples8.data() + samples * y,
                        plane + static_cast<std::size_t>(stride) * y, samples);
        return out;
    }
    // Little-endian samples of `bits` bits, moved to the top of 16.
    const int shift = 16 - bits;
    out.samples16.resize(samples * out.height);
    for (int y = 0; y < out.height; ++y) {
        const uint8_t* row = plane + static_cast<std::size_t>(stride) * y;
        std::uint16_t* to = out.samples16.data() + samples * y;
        // Bytes 0xFF and 0x03 join to 0x03FF = 1023 before the shift, whatever the machine's own
        // byte order.
        for (std::size_t i = 0; i < samples; ++i)
            to[i] = static_cast<std::uint16_t>((row[2 * i] | (row[2 * i + 1] << 8)) << shift);
    }
    return out;
}

}  // namespace vantorix::imaging
