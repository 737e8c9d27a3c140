#include "imaging/detail/fail_on.h"

#include <cstring>

namespace vantorix::imaging {

namespace {

// Only the TIFF reader is held stricter: at VIPS_FAIL_ON_ERROR the DLL's
// PNG reader would refuse a text chunk's bad checksum, which Debian's only
// warns of.
[[maybe_unused]] VipsFailOn for_loader(const char* loader, VipsFailOn wanted) {
    if (!loader) vips_error_clear();
    if (loader && std::strncmp(loader, "VipsForeignLoadTiff", 19) == 0 &&
        wanted < VIPS_FAIL_ON_ERROR)
        return VIPS_FAIL_ON_ERROR;
    return wanted;
}

}  // namespace

VipsFailOn fail_on_file(const std::string& path, VipsFailOn wanted) {
#ifdef _WIN32
    return for_loader(vips_foreign_find_load(path.c_str()), wanted);
#else
    (void)path;
    return wanted;
#endif
}

VipsFailOn fail_on_buffer(const std::string& bytes, VipsFailOn wanted) {
#ifdef _WIN32
    return for_loader(vips_foreign_find_load_buffer(bytes.data(), bytes.size()), wanted);
#else
    (void)bytes;
    return wanted;
#endif
}

}  // namespace vantorix::imaging
