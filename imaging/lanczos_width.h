// Horizontal Lanczos-3 reduction of 8-bit pictures.
//
// libvips' own horizontal reduction runs one band and one tap at a time;
// this one works on whole pixels with vector arithmetic, which makes the
// horizontal half of a photo's resize several times cheaper. The result is
// a separable Lanczos-3 resampling: each output pixel is the weighted mean
// of the input pixels under a Lanczos-3 window stretched by the reduction
// factor, with the window cut at the picture's edges and its weights
// renormalised there.
#pragma once

#include <vips/vips8>

namespace vantorix::imaging {

// True when `lanczos_reduce_width` takes `image`: 8-bit unsigned pixels of
// one to four bands.
bool lanczos_width_supports(const vips::VImage& image);

// `image` reduced to `width` columns (1 <= width <= image.width()); the
// rows are unchanged. The pixels are computed on demand, in parallel strips,
// as libvips pulls them. Throws vips::VError when libvips refuses the
// pipeline; `image` must satisfy `lanczos_width_supports`.
vips::VImage lanczos_reduce_width(const vips::VImage& image, int width);

}  // namespace vantorix::imaging
