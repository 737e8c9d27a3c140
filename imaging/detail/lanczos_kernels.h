// The arithmetic of the Lanczos-3 reduction: the horizontal pass over whole
// pixels and the vertical pass over whole rows, with the widest vector
// instructions the processor has (SSE2, AVX, AVX2) or the narrowest set
// every x86-64 processor has. Every width gives the same bytes: products
// and sums are rounded one by one, in the same order.
#pragma once

#include <vips/vips.h>

#include "imaging/detail/lanczos_weights.h"

namespace vantorix::imaging::detail {

// One pixel of up to four bands in float lanes; unused lanes stay 0.
#if defined(__GNUC__) && !defined(VANTORIX_PORTABLE_PIXELS)
typedef float Pixel4 __attribute__((vector_size(16)));
#else
struct Pixel4 {
    float lane[4];
    float operator[](int i) const { return lane[i]; }
    float& operator[](int i) { return lane[i]; }
    Pixel4 operator*(const Pixel4& o) const {
        return {lane[0] * o.lane[0], lane[1] * o.lane[1], lane[2] * o.lane[2], lane[3] * o.lane[3]};
    }
    Pixel4& operator+=(const Pixel4& o) {
        for (int i = 0; i < 4; ++i) lane[i] += o.lane[i];
        return *this;
    }
};
#endif

// Rows `in[0..count)` of `in_width` pixels of `bands` bands (1 to 4)
// narrowed to `out_width` pixels by the windows `w` into `out[0..count)`.
// `scratch` holds two rows of float pixels and room past their end for
// one window (in_width + w.stride pixels, twice), which stays 0.
void narrow_rows(int bands, const Windows& w, int in_width, int out_width, const VipsPel* const* in,
                 VipsPel* const* out, int count, Pixel4* scratch);

// One output row of the vertical pass: each of its `bytes` bytes is the sum
// of the bytes at the same place in `rows[0..n)` weighted by `k[0..n)`,
// rounded to a whole 8-bit value.
void reduce_rows_widest(const VipsPel* const* rows, int n, const float* k, int bytes, VipsPel* q);

// Whether the passes use the widest vector instructions the processor has
// (the default) or the narrowest set.
void allow_wide_kernels(bool widest);

}  // namespace vantorix::imaging::detail
