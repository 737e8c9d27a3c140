// Lanczos-3 reduction of 8-bit pictures.
//
// Each output pixel is the weighted mean of the input pixels under a
// Lanczos-3 window stretched by the reduction factor and centred on the
// output pixel's centre; at the picture's edges the window is cut and its
// weights renormalised. Columns are reduced first, then rows, each pass
// rounding to whole 8-bit values: the classic separable resampling that
// photo tools apply for "Lanczos". Both passes work on whole pixels or
// whole rows with vector arithmetic, several times faster than libvips'
// per-band loops.
#pragma once

#include <vips/vips8>

namespace vantorix::imaging {

// True when `lanczos_resize` takes `image`: 8-bit unsigned pixels of one
// to four bands.
bool lanczos_supports(const vips::VImage& image);

// `image` reduced to `width` × `height` (each between 1 and the picture's
// own size). Once libvips first asks for pixels, a thread of the result's
// own reads `image` once from top to bottom (a sequentially opened file is
// fine), and libvips' workers compute the strips they are asked for from
// the rows read so far. Strips are of whole rows (the result asks for
// them, even when `image` prefers tiles) and may come in any order that
// does not go back above the lowest unfinished row, as every saver asks;
// going back or asking for part of a row fails with an error. A picture
// that cannot be read to the end fails the strips that need the missing
// rows. Throws vips::VError for a size outside that range, a picture that
// `lanczos_supports` refuses, or a pipeline libvips refuses.
vips::VImage lanczos_resize(const vips::VImage& image, int width, int height);

// Whether the passes use the widest vector instructions the processor has
// (the default) or the narrowest set every x86-64 processor has. Both give
// the same bytes; tests compare them.
void use_widest_pixel_kernels(bool widest);

}  // namespace vantorix::imaging
