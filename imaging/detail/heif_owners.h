// Owners of libheif's objects, for std::unique_ptr.
#pragma once

#include <libheif/heif.h>

namespace vantorix::imaging {

struct ContextFree {
    void operator()(heif_context* p) const { heif_context_free(p); }
};
struct HandleRelease {
    void operator()(heif_image_handle* p) const { heif_image_handle_release(p); }
};
struct ImageRelease {
    void operator()(heif_image* p) const { heif_image_release(p); }
};

}  // namespace vantorix::imaging
