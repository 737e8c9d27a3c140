#include "imaging/vips_runtime.h"

#include <vips/vips8>

#include <mutex>
#include <string>

#include "app/error.h"
#include "app/log.h"

namespace vantorix::imaging {

namespace {

// Decoders kept: JPEG, PNG, GIF, WebP, TIFF, HEIF/AVIF, and ImageMagick for
// BMP. Everything else (SVG, PDF, scientific and raw formats ...) stays off.
constexpr const char* ALLOWED_LOADERS[] = {
    "VipsForeignLoadJpeg", "VipsForeignLoadPng",  "VipsForeignLoadNsgif",  "VipsForeignLoadWebp",
    "VipsForeignLoadTiff", "VipsForeignLoadHeif", "VipsForeignLoadMagick",
};

void forward_to_log(const gchar* domain, GLogLevelFlags, const gchar* message, gpointer) {
    log::debug(std::string(domain ? domain : "") + ": " + (message ? message : ""));
}

void start() {
    if (VIPS_INIT("vantorix") != 0) {
        std::string why = vips_error_buffer();
        vips_error_clear();
        throw Error("无法初始化图像库: " + why);
    }
    vips_cache_set_max(0);
    vips_operation_block_set("VipsForeignLoad", TRUE);
    for (const char* loader : ALLOWED_LOADERS) vips_operation_block_set(loader, FALSE);
    g_log_set_handler("VIPS",
                      static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE),
                      forward_to_log, nullptr);
}

}  // namespace

void ensure_vips() {
    static std::once_flag once;
    static std::exception_ptr failure;
    std::call_once(once, [] {
        try {
            start();
        } catch (...) {
            failure = std::current_exception();
        }
    });
    if (failure) std::rethrow_exception(failure);
}

}  // namespace vantorix::imaging
