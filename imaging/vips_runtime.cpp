#include "imaging/vips_runtime.h"

#include <atomic>

#include <gmodule.h>
#include <vips/vips8>

#include <cstdlib>
#include <mutex>
#include <string>

#include "core/error.h"
#include "core/log.h"
#include "imaging/heap_policy.h"

namespace vantorix::imaging {

namespace {

// Decoders kept: JPEG, PNG, GIF, WebP, TIFF, HEIF/AVIF, and ImageMagick for
// BMP. Everything else (SVG, PDF, scientific and raw formats ...) stays off.
constexpr const char* ALLOWED_LOADERS[] = {
    "VipsForeignLoadJpeg", "VipsForeignLoadPng",  "VipsForeignLoadNsgif",  "VipsForeignLoadWebp",
    "VipsForeignLoadTiff", "VipsForeignLoadHeif", "VipsForeignLoadMagick",
};

// libvips loads every module in <libdir>/vips-modules-X.Y at start-up, and
// finds libdir under the prefix named by VIPSHOME. The modules for PDF,
// JPEG XL and slide formats pull in large libraries (poppler, cairo,
// openslide ...) that cost several megabytes in every process, so the
// library starts with VIPSHOME on a prefix that cannot hold modules (a path
// below a device file never exists), and then only the modules for formats
// the program reads are opened here. libvips also looks for its message
// translations under that prefix, so its messages stay in English.
constexpr const char* MODULE_FREE_PREFIX = "/dev/null/vantorix";
constexpr const char* WANTED_MODULES[] = {"vips-heif", "vips-magick"};

// Rows of pixels in a tile. Sequential decoding keeps a few buffers of
// this many rows at the full width of the picture per pipeline stage;
// libvips' default of 128 makes those buffers the bulk of the memory a
// large picture needs, at no gain in speed for strip-wise work.
constexpr const char* TILE_HEIGHT_OPTION = "--vips-tile-height=32";

std::atomic<log::Capture*> message_capture{nullptr};

void forward_to_log(const gchar* domain, GLogLevelFlags, const gchar* message, gpointer) {
    if (library_lock().count_message()) return;
    std::string text = std::string(domain ? domain : "") + ": " + (message ? message : "");
    if (log::Capture* capture = message_capture.load())
        capture->hold(log::Record{log::Level::Debug, std::move(text), std::nullopt});
    else
        log::debug(text);
}

#ifdef _WIN32
// The Windows libvips is one DLL with every format it reads built in: there
// are no modules to open, and it exports no GModule functions.
void load_wanted_modules() {}
#else
std::string module_dir() {
    return std::string(VANTORIX_VIPS_LIBDIR) + "/vips-modules-" + std::to_string(vips_version(0)) +
           "." + std::to_string(vips_version(1));
}

void load_wanted_modules() {
    if (!g_module_supported()) return;
    for (const char* name : WANTED_MODULES) {
        const std::string path = module_dir() + "/" + name + "." + G_MODULE_SUFFIX;
        GModule* module = g_module_open(path.c_str(), G_MODULE_BIND_LAZY);
        if (module) {
            g_module_make_resident(module);  // its types stay registered
        } else {
            const char* why = g_module_error();
            log::debug("无法加载图像库模块 " + path + ": " + (why ? why : ""));
        }
    }
}
#endif

// libvips reads its tuning switches only as command-line options.
void set_tile_height() {
    GOptionContext* context = g_option_context_new(nullptr);
    GOptionGroup* group = g_option_group_new("vips", "", "", nullptr, nullptr);
    vips_add_option_entries(group);
    g_option_context_set_main_group(context, group);
    char program[] = "vantorix";
    char option[64];
    g_strlcpy(option, TILE_HEIGHT_OPTION, sizeof option);
    char* args[] = {program, option, nullptr};
    char** argv = args;
    int argc = 2;
    GError* error = nullptr;
    if (!g_option_context_parse(context, &argc, &argv, &error)) {
        log::debug(std::string("无法设置图像库分块高度: ") + (error ? error->message : ""));
        g_clear_error(&error);
    }
    g_option_context_free(context);
}

#ifdef _WIN32
// On Windows libvips has no module folder to keep closed (see
// load_wanted_modules), so it starts as it is.
int init_without_modules(bool& own_prefix) {
    own_prefix = false;
    return VIPS_INIT("vantorix");
}
#else
// Starts libvips without its module directory; VIPSHOME is back to what it
// was afterwards. A VIPSHOME set by the user is left alone, and then libvips
// loads the modules of that prefix as usual.
int init_without_modules(bool& own_prefix) {
    own_prefix = std::getenv("VIPSHOME") == nullptr;
    if (own_prefix) setenv("VIPSHOME", MODULE_FREE_PREFIX, 1);
    const int status = VIPS_INIT("vantorix");
    if (own_prefix) unsetenv("VIPSHOME");
    return status;
}
#endif

void start() {
    set_heap_policy();
    bool own_prefix = false;
    if (init_without_modules(own_prefix) != 0) {
        std::string why = vips_error_buffer();
        vips_error_clear();
        throw Error("无法初始化图像库: " + why);
    }
    if (own_prefix) load_wanted_modules();
    set_tile_height();
    vips_cache_set_max(0);
    vips_operation_block_set("VipsForeignLoad", TRUE);
    for (const char* loader : ALLOWED_LOADERS) vips_operation_block_set(loader, FALSE);
    g_log_set_handler("VIPS",
                      static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE),
                      forward_to_log, nullptr);
}

}  // namespace

LibraryGate& library_lock() {
    static LibraryGate gate;
    return gate;
}

bool LibraryGate::count_message() {
    ++messages_;
    std::lock_guard<std::mutex> lock(mutex_);
    return beside_ > 0;
}

void LibraryGate::lock() {
    std::unique_lock<std::mutex> lock(mutex_);
    ++alone_waiting_;
    changed_.wait(lock, [this] { return !alone_ && beside_ == 0; });
    --alone_waiting_;
    alone_ = true;
}

void LibraryGate::unlock() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        alone_ = false;
    }
    changed_.notify_all();
}

void LibraryGate::lock_shared() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return !alone_ && alone_waiting_ == 0; });
    ++beside_;
}

void LibraryGate::unlock_shared() {
    bool last = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        last = --beside_ == 0;
    }
    if (last) changed_.notify_all();
}

LibraryMessagesTo::LibraryMessagesTo(log::Capture* capture) {
    message_capture.store(capture);
}

LibraryMessagesTo::~LibraryMessagesTo() {
    message_capture.store(nullptr);
}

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
