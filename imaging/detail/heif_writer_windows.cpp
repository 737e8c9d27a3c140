/*
 * Encodes interleaved RGB or RGBA samples as one HEVC picture with libheif and writes the finished
 * container to disk. write_heif_pixels drives the rest in a fixed order: choose and tune an
 * encoder, let fill_plane copy the samples into a libheif image, encode it, and only then open the
 * output and have write_to_file receive the bytes. The libheif objects are held by unique_ptr, so
 * an exception thrown by check releases them on the way out.
 */
#include "imaging/detail/heif_writer_windows.h"

#include <libheif/heif.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>

#include "core/error.h"
#include "imaging/detail/heif_owners.h"

namespace vantorix::imaging {

namespace {

struct EncoderRelease {
    void operator()(heif_encoder* p) const { heif_encoder_release(p); }
};
struct OptionsFree {
    void operator()(heif_encoding_options* p) const { heif_encoding_options_free(p); }
};

// heifsave's defaults: Q 50, effort 4 (the encoder's "speed" 5, which x265
// does not take), and 4:2:0 chroma below Q 90.
constexpr int QUALITY = 50;
constexpr int SPEED = 5;

void check(heif_error err, const std::string& path) {
    if (err.code != heif_error_Ok)
        throw Error("无法写入HEIF图片 " + path + ": " + (err.message ? err.message : "未知错误"));
}

// An encoder parameter that this encoder may not have.
void check_parameter(heif_error err, const std::string& path) {
    // Only the unsupported-parameter answer is let through; other errors still reach check and
    // throw.
    if (err.code != heif_error_Ok && err.subcode != heif_suberror_Unsupported_parameter)
        check(err, path);
}

// Deeper pictures use the big-endian layouts because fill_plane stores the high byte first; if one
// changes, the other must follow.
heif_chroma interleaved_chroma(int bit_depth, bool alpha) {
    if (bit_depth == 8) return alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB;
    return alpha ? heif_chroma_interleaved_RRGGBBAA_BE : heif_chroma_interleaved_RRGGBB_BE;
}

// The samples into the plane's rows: 8-bit as they are, deeper ones as
// big-endian pairs of bytes.
void fill_plane(const HeifPixels& pixels, uint8_t* plane, int stride) {
    const std::size_t samples = static_cast<std::size_t>(pixels.width) * pixels.bands;
    for (int y = 0; y < pixels.height; ++y) {
        // stride counts bytes and may be larger than the packed row, so rows are copied one at a
        // time. For 5 RGB pixels samples is 15, and source row 2 starts at sample 30 whatever the
        // stride is.
        uint8_t* row = plane + static_cast<std::size_t>(stride) * y;
        if (!pixels.deep()) {
            std::memcpy(row, pixels.samples8.data() + samples * y, samples);
            continue;
        }
        const std::uint16_t* from = pixels.samples16.data() + samples * y;
        for (std::size_t i = 0; i < samples; ++i) {
            // 0x0ABC is stored as 0x0A, then 0xBC.
            row[2 * i] = static_cast<uint8_t>(from[i] >> 8);
            row[2 * i + 1] = static_cast<uint8_t>(from[i]);
        }
    }
}

struct FileTarget {
    std::ofstream out;
};

heif_error write_to_file(heif_context*, const void* data, size_t size, void* userdata) {
    auto* target = static_cast<FileTarget*>(userdata);
    target->out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    // libheif calls this through a C interface, so a failure goes back as a heif_error and not as
    // an exception. The messages are string literals and outlive the call.
    heif_error result{heif_error_Ok, heif_suberror_Unspecified, "ok"};
    if (!target->out) {
        result.code = heif_error_Encoding_error;
        result.subcode = heif_suberror_Cannot_write_output_data;
        result.message = "写入失败";
    }
    return result;
}

}  // namespace

void write_heif_pixels(const HeifPixels& pixels, int bit_depth, const std::string& path) {
    static std::once_flag once;
    std::call_once(once, [] { heif_init(nullptr); });

    const bool alpha = pixels.bands == 4;
    // The depth must agree with the vector that is filled: fill_plane picks its layout by deep(),
    // while the libheif image is laid out by bit_depth.
    if ((pixels.bands != 3 && !alpha) || (bit_depth == 8) == pixels.deep())
        throw Error("无法写入HEIF图片 " + path + ": 不支持的像素格式");

    std::unique_ptr<heif_context, ContextFree> ctx(heif_context_alloc());
    if (!ctx) throw Error("无法写入HEIF图片 " + path + ": 内存不足");
    heif_encoder* raw_encoder = nullptr;
    const heif_error found =
        heif_context_get_encoder_for_format(ctx.get(), heif_compression_HEVC, &raw_encoder);
    // Owned before the check, so a throw releases whatever was returned; unique_ptr leaves a null
    // pointer alone.
    std::unique_ptr<heif_encoder, EncoderRelease> encoder(raw_encoder);
    check(found, path);
    check(heif_encoder_set_lossy_quality(encoder.get(), QUALITY), path);
    check(heif_encoder_set_lossless(encoder.get(), 0), path);
    check_parameter(heif_encoder_set_parameter_integer(encoder.get(), "speed", SPEED), path);
    check_parameter(heif_encoder_set_parameter_string(encoder.get(), "chroma", "420"), path);

    heif_image* raw_image = nullptr;
    check(heif_image_create(pixels.width, pixels.height, heif_colorspace_RGB,
                            interleaved_chroma(bit_depth, alpha), &raw_image),
          path);
    std::unique_ptr<heif_image, ImageRelease> image(raw_image);
    check(heif_image_add_plane(image.get(), heif_channel_interleaved, pixels.width, pixels.height,
                               bit_depth),
          path);
    int stride = 0;
    uint8_t* plane = heif_image_get_plane(image.get(), heif_channel_interleaved, &stride);
    if (!plane) throw Error("无法写入HEIF图片 " + path + ": 内存不足");
    fill_plane(pixels, plane, stride);

    std::unique_ptr<heif_encoding_options, OptionsFree> options(heif_encoding_options_alloc());
    options->save_alpha_channel = alpha ? 1 : 0;
    heif_image_handle* raw_handle = nullptr;
    const heif_error encoded = heif_context_encode_image(ctx.get(), image.get(), encoder.get(),
                                                         options.get(), &raw_handle);
    std::unique_ptr<heif_image_handle, HandleRelease> handle(raw_handle);
    check(encoded, path);

    // Through the UTF-8 name: libheif would open a narrow name in the code page.
    FileTarget target;
    // Opened, and so truncated, only after encoding has succeeded: an encoding error leaves an
    // existing file as it was.
    target.out.open(std::filesystem::u8path(path), std::ios::binary | std::ios::trunc);
    if (!target.out) throw Error("无法写入文件: " + path);
    heif_writer writer{};
    writer.writer_api_version = 1;
    writer.write = write_to_file;
    check(heif_context_write(ctx.get(), &writer, &target), path);
    // The stream buffers, so a full disk may show only when close flushes it; hence the second
    // test.
    target.out.close();
    if (!target.out) throw Error("无法写入文件: " + path);
}

}  // namespace vantorix::imaging
