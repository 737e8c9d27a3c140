#include "imaging/detail/lanczos_resize.h"

#include <vips/vips.h>

#include <vector>

#include "imaging/detail/lanczos_kernels.h"
#include "imaging/detail/lanczos_stream.h"

namespace vantorix::imaging {
namespace {

// Per-worker state: float rows for the horizontal pass, row pointers for
// the vertical one.
struct Sequence {
    std::vector<detail::Pixel4> scratch;
    std::vector<const VipsPel*> pointers;
};

void* start_sequence(VipsImage* /*out*/, void* /*a*/, void* /*b*/) {
    return new Sequence;
}

int stop_sequence(void* s, void* /*a*/, void* /*b*/) {
    delete static_cast<Sequence*>(s);
    return 0;
}

int generate(VipsRegion* out, void* s, void* a, void* /*b*/, gboolean* /*stop*/) {
    auto* seq = static_cast<Sequence*>(s);
    return static_cast<detail::Stream*>(a)->generate(out, seq->scratch, seq->pointers);
}

}  // namespace

void use_widest_pixel_kernels(bool widest) {
    detail::allow_wide_kernels(widest);
}

bool lanczos_supports(const vips::VImage& image) {
    const VipsImage* in = image.get_image();
    return in->BandFmt == VIPS_FORMAT_UCHAR && in->Coding == VIPS_CODING_NONE && in->Bands >= 1 &&
           in->Bands <= 4;
}

vips::VImage lanczos_resize(const vips::VImage& image, int width, int height) {
    if (!lanczos_supports(image)) {
        vips_error("lanczos_resize", "%s", "only 8-bit pictures of 1 to 4 bands");
        throw vips::VError();
    }
    VipsImage* in = image.get_image();
    if (width < 1 || width > in->Xsize || height < 1 || height > in->Ysize) {
        vips_error("lanczos_resize", "bad size %dx%d for %dx%d pixels", width, height, in->Xsize,
                   in->Ysize);
        throw vips::VError();
    }
    VipsImage* out = vips_image_new();
    if (vips_image_pipelinev(out, VIPS_DEMAND_STYLE_FATSTRIP, in, nullptr)) {
        g_object_unref(out);
        throw vips::VError();
    }
    // Whole rows, whatever the input prefers: a picture read in tiles (a
    // tiled TIFF, ImageMagick's loader) would otherwise make its readers
    // ask for the output in tiles too.
    out->dhint = VIPS_DEMAND_STYLE_FATSTRIP;
    out->Xsize = width;
    out->Ysize = height;
    // The stream lives as long as the output; it holds the input.
    auto* stream = new detail::Stream(in, width, height);
    g_object_set_data_full(G_OBJECT(out), "vantorix-stream", stream,
                           [](gpointer p) { delete static_cast<detail::Stream*>(p); });
    if (vips_image_generate(out, start_sequence, generate, stop_sequence, stream, nullptr)) {
        g_object_unref(out);
        throw vips::VError();
    }
    return vips::VImage(out);
}

}  // namespace vantorix::imaging
