/*
 * Converts an encoded picture to PNG in memory, holding the library gate alone throughout so that
 * the error text it reads belongs to this picture. Opening yields the dimensions, which are
 * checked before the save pulls the pixels through.
 */
#include "imaging/workbook_picture.h"

#include <vips/vips.h>

#include <cstdint>

#include "core/error.h"
#include "imaging/detail/fail_on.h"
#include "imaging/pixel_size.h"
#include "imaging/vips_runtime.h"
#ifdef _WIN32
#include <vips/vips8>

#include "imaging/detail/heic_windows.h"
#endif

namespace vantorix::imaging {

std::string picture_to_png(const std::string& bytes, const std::string& path) {
    ensure_vips();
    std::lock_guard<LibraryGate> lock(library_lock());
    // The image reads from bytes without copying them, so bytes must stay unchanged until the save
    // is done.
    VipsImage* image =
        vips_image_new_from_buffer(bytes.data(), bytes.size(), "", "access", VIPS_ACCESS_SEQUENTIAL,
                                   "fail_on", fail_on_buffer(bytes, VIPS_FAIL_ON_NONE), nullptr);
    if (!image) {
        // The error buffer is shared by the whole process; text left here would turn up in a later
        // picture's failure.
        vips_error_clear();
        throw Error("无法识别的图片格式: " + path);
    }
    // A small file may decode to an enormous picture.
    if (static_cast<std::uint64_t>(vips_image_get_width(image)) *
            static_cast<std::uint64_t>(vips_image_get_height(image)) >
        static_cast<std::uint64_t>(MAX_IMAGE_PIXELS)) {
        g_object_unref(image);
        throw Error("图片尺寸过大，无法转换: " + path);
    }
#ifdef _WIN32
    // A HEIF copy: libvips' DLL decodes no HEVC (detail/heic_windows.h).
    if (needs_own_heic_decoder(vips::VImage(image, vips::NOSTEAL))) {
        g_object_unref(image);
        vips::VImage decoded;
        try {
            decoded = load_heic_in_memory(bytes, path);
        } catch (const std::exception& e) {
            throw Error("图片无法转换为 PNG: " + path + ": " + e.what());
        }
        image = decoded.get_image();
        // The extra reference outlives decoded, which drops its own at the end of this block, and
        // is the one released after the save.
        g_object_ref(image);
    }
#endif
    void* out = nullptr;
    size_t out_size = 0;
    int failed = vips_pngsave_buffer(image, &out, &out_size, nullptr);
    // Released before the result is tested, so success and failure both free it.
    g_object_unref(image);
    if (failed) {
        std::string what = vips_error_buffer();
        vips_error_clear();
        throw Error("图片无法转换为 PNG: " + path + ": " + what);
    }
    // The PNG is copied because libvips allocated the buffer with GLib, and g_free must release
    // it.
    std::string png(static_cast<const char*>(out), out_size);
    g_free(out);
    return png;
}

}  // namespace vantorix::imaging
