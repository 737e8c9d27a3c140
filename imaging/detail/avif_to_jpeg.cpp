/*
 * Decodes an AVIF picture into one packed 8-bit buffer and has libvips encode that buffer as a
 * JPEG. One of two decode_primary functions is built, over libvips on Windows and over libheif
 * elsewhere; both fill the same Decoded, so the conversion that follows does not depend on the
 * platform. Failures reported by either library leave as Error, and the decoding ones name the
 * picture's path.
 */
#include "imaging/detail/avif_to_jpeg.h"

#ifndef _WIN32
#include <libheif/heif.h>
#endif
#include <vips/vips8>

#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "core/error.h"
#include "core/settings.h"
#include "imaging/detail/flatten.h"
#include "imaging/detail/picture_source.h"
#include "imaging/detail/vips_error.h"
#include "imaging/vips_runtime.h"

namespace vantorix::imaging {

namespace {

// Pixels of the decoded primary image, packed row after row, and its shape.
struct Decoded {
    // Rows have no padding, the layout new_from_memory expects: 100 × 50 pixels of RGBA take 400 ×
    // 50 = 20000 bytes.
    std::vector<unsigned char> pixels;
    int width = 0, height = 0, bands = 0;
};

#ifdef _WIN32
// The Windows libvips decodes AVIF with the libheif and AV1 decoder inside
// its DLL, which exports none of libheif's functions: the primary image,
// its transformations applied as libheif applies them, as 8-bit RGB or RGBA.
Decoded decode_primary(const std::string& path) {
    try {
        vips::VImage image = vips::VImage::heifload(
            path.c_str(), vips::VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL));
        Decoded out;
        out.width = image.width();
        out.height = image.height();
        check_pixel_count({out.width, out.height});
        // The buffer is later read as one byte a sample, so deeper pictures are brought down to 8
        // bits here.
        if (image.format() != VIPS_FORMAT_UCHAR)
            image = image.colourspace(VIPS_INTERPRETATION_sRGB);
        if (image.bands() != 3 && image.bands() != 4)
            throw Error("无法解码AVIF图片 " + path + ": 不支持的通道数");
        out.bands = image.bands();
        std::size_t size = 0;
        void* memory = image.write_to_memory(&size);
        out.pixels.assign(static_cast<unsigned char*>(memory),
                          static_cast<unsigned char*>(memory) + size);
        g_free(memory);
        return out;
    } catch (const vips::VError& e) {
        throw Error("无法解码AVIF图片 " + path + ": " + vips_error_text(e));
    }
}
#else
struct ContextFree {
    void operator()(heif_context* p) const { heif_context_free(p); }
};
struct HandleRelease {
    void operator()(heif_image_handle* p) const { heif_image_handle_release(p); }
};
struct ImageRelease {
    void operator()(heif_image* p) const { heif_image_release(p); }
};
using Context = std::unique_ptr<heif_context, ContextFree>;
using Handle = std::unique_ptr<heif_image_handle, HandleRelease>;
using Image = std::unique_ptr<heif_image, ImageRelease>;

// call_once makes other threads wait until the first caller has finished initialising, so none
// decodes with a half-ready library.
void ensure_heif() {
    static std::once_flag once;
    std::call_once(once, [] { heif_init(nullptr); });
}

void check(heif_error err, const std::string& path) {
    if (err.code != heif_error_Ok)
        throw Error("无法解码AVIF图片 " + path + ": " + (err.message ? err.message : "未知错误"));
}

Decoded decode_primary(const std::string& path) {
    ensure_heif();
    Context ctx(heif_context_alloc());
    if (!ctx) throw Error("无法解码AVIF图片 " + path + ": 内存不足");
    check(heif_context_read_from_file(ctx.get(), path.c_str(), nullptr), path);
    heif_image_handle* raw_handle = nullptr;
    check(heif_context_get_primary_image_handle(ctx.get(), &raw_handle), path);
    // Owned from here on, so any later throw releases it; being declared after ctx, it goes before
    // the context does.
    Handle handle(raw_handle);

    Decoded out;
    out.width = heif_image_handle_get_width(handle.get());
    out.height = heif_image_handle_get_height(handle.get());
    // Tested on the size the handle reports, before heif_decode_image spends memory on the pixels.
    check_pixel_count({out.width, out.height});
    const bool alpha = heif_image_handle_has_alpha_channel(handle.get()) != 0;
    out.bands = alpha ? 4 : 3;

    std::unique_ptr<heif_decoding_options, decltype(&heif_decoding_options_free)> options(
        heif_decoding_options_alloc(), heif_decoding_options_free);
    // AVIF may hold 10 or 12 bits a sample, while the interleaved chroma asked for below has 8.
    options->convert_hdr_to_8bit = 1;
    heif_image* raw_image = nullptr;
    check(heif_decode_image(handle.get(), &raw_image, heif_colorspace_RGB,
                            alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB,
                            options.get()),
          path);
    Image image(raw_image);

    int stride = 0;
    const uint8_t* plane =
        heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    if (!plane) throw Error("无法解码AVIF图片 " + path + ": 没有像素数据");
    // libheif may pad its rows, so stride can exceed row: 101 RGB pixels are 303 bytes, but the
    // next row may start at 304 or later. Copying row by row drops the padding.
    const std::size_t row = static_cast<std::size_t>(out.width) * out.bands;
    out.pixels.resize(row * static_cast<std::size_t>(out.height));
    for (int y = 0; y < out.height; ++y)
        std::memcpy(out.pixels.data() + row * y, plane + static_cast<std::size_t>(stride) * y, row);
    return out;
}
#endif

}  // namespace

void convert_avif_to_jpeg(const std::string& avif_path, const std::string& jpeg_path) {
    ensure_vips();
    vips_error_clear();  // earlier pictures' messages are not this one's
    Decoded decoded = decode_primary(avif_path);
    // Only libvips' own errors need translating here; decode_primary already throws Error.
    try {
        // new_from_memory borrows the pixels instead of copying them, and libvips reads them only
        // while jpegsave runs, so decoded must stay alive and unchanged until then.
        vips::VImage image = vips::VImage::new_from_memory(
            decoded.pixels.data(), decoded.pixels.size(), decoded.width, decoded.height,
            decoded.bands, VIPS_FORMAT_UCHAR);
        // Pixels from memory carry no colour space. Tagged as sRGB, they pass flatten_onto_white
        // without a colour conversion, and only alpha is dealt with.
        image = flatten_onto_white(
            image.copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB)));
        // Only the quality: standard Huffman tables; strip keeps the library
        // from adding an EXIF block of its own.
        image.jpegsave(jpeg_path.c_str(),
                       vips::VImage::option()->set("Q", JPEG_QUALITY)->set("strip", true));
    } catch (const vips::VError& e) {
        throw Error(vips_error_text(e));
    }
}

}  // namespace vantorix::imaging
