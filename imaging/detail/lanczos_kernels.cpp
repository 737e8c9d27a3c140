#include "imaging/detail/lanczos_kernels.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__) && !defined(VANTORIX_PORTABLE_PIXELS)
#include <emmintrin.h>
#endif
// Wider kernels for processors that have AVX and AVX2, chosen at run time.
#if defined(__SSE2__) && defined(__x86_64__) && defined(__GNUC__) && \
    !defined(VANTORIX_PORTABLE_PIXELS)
#define VANTORIX_WIDE_PIXELS 1
#include <immintrin.h>
#endif

namespace vantorix::imaging::detail {
namespace {

float clamp_byte(float v) {
    return v < 0.0f ? 0.0f : (v > 255.0f ? 255.0f : v);
}

// One pixel's bytes as float lanes, band by band; unused lanes stay 0.
template <int Bands>
Pixel4 load_pixel_bytes(const VipsPel* p) {
    Pixel4 v = {0.0f, 0.0f, 0.0f, 0.0f};
    for (int b = 0; b < Bands; ++b) v[b] = p[b];
    return v;
}

// The same from four bytes read at once (the pixel's and, for fewer bands,
// the next pixel's), the lanes past the pixel's bands cleared.
template <int Bands>
Pixel4 load_pixel(const VipsPel* p) {
#if defined(__SSE2__) && !defined(VANTORIX_PORTABLE_PIXELS)
    int word;
    std::memcpy(&word, p, sizeof word);
    const __m128i zero = _mm_setzero_si128();
    const __m128i b = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(word), zero), zero);
    static const Pixel4 keep = {1.0f, Bands > 1 ? 1.0f : 0.0f, Bands > 2 ? 1.0f : 0.0f,
                                Bands > 3 ? 1.0f : 0.0f};
    return _mm_cvtepi32_ps(b) * keep;
#else
    return load_pixel_bytes<Bands>(p);
#endif
}

template <int Bands>
void load_row(const VipsPel* p, int width, Pixel4* row) {
    // Four-byte reads stop where they would reach past the row's last byte;
    // the last pixel or last few are read band by band.
    const int wide = std::max(0, width - (4 + Bands - 1) / Bands + 1);
    int i = 0;
    for (; i < wide; ++i, p += Bands) row[i] = load_pixel<Bands>(p);
    for (; i < width; ++i, p += Bands) row[i] = load_pixel_bytes<Bands>(p);
}

template <int Bands>
void store_pixel(Pixel4 v, VipsPel* q) {
#if defined(__SSE2__) && !defined(VANTORIX_PORTABLE_PIXELS)
    const __m128 clamped = _mm_min_ps(_mm_max_ps(v, _mm_setzero_ps()), _mm_set1_ps(255.0f));
    const __m128i i32 = _mm_cvttps_epi32(_mm_add_ps(clamped, _mm_set1_ps(0.5f)));
    const __m128i i16 = _mm_packs_epi32(i32, i32);
    const int word = _mm_cvtsi128_si32(_mm_packus_epi16(i16, i16));
    std::memcpy(q, &word, Bands);
#else
    for (int b = 0; b < Bands; ++b)
        q[b] = static_cast<VipsPel>(static_cast<int>(clamp_byte(v[b]) + 0.5f));
#endif
}

// The horizontal pass over two rows at a time: both use the same weights,
// which are loaded once. `q1` is null for a single row.
template <int Bands>
void reduce_row_pair(const Windows& w, const Pixel4* row0, const Pixel4* row1, int width,
                     VipsPel* q0, VipsPel* q1) {
    const Pixel4 zero = {0.0f, 0.0f, 0.0f, 0.0f};
    const bool pair = q1 != nullptr;
    for (int x = 0; x < width; ++x, q0 += Bands) {
        const Pixel4* s0 = row0 + w.first[x];
        const Pixel4* s1 = row1 + w.first[x];
        const float* k = &w.weight[static_cast<std::size_t>(x) * w.stride];
        Pixel4 a0 = zero, a1 = zero;
        for (int i = 0, n = w.count[x]; i < n; ++i) {
            const Pixel4 c = {k[i], k[i], k[i], k[i]};
            a0 += s0[i] * c;
            a1 += s1[i] * c;
        }
        store_pixel<Bands>(a0, q0);
        if (pair) {
            store_pixel<Bands>(a1, q1);
            q1 += Bands;
        }
    }
}

// Rows `in[0..count)` of `in_width` pixels reduced to `w`'s width into
// `out[0..count)`; `scratch` holds two rows of float pixels.
template <int Bands>
void reduce_columns(const Windows& w, int in_width, int out_width, const VipsPel* const* in,
                    VipsPel* const* out, int count, Pixel4* scratch) {
    Pixel4* row0 = scratch;
    Pixel4* row1 = scratch + in_width;
    for (int y = 0; y < count; y += 2) {
        const bool pair = y + 1 < count;
        load_row<Bands>(in[y], in_width, row0);
        if (pair) load_row<Bands>(in[y + 1], in_width, row1);
        reduce_row_pair<Bands>(w, row0, pair ? row1 : row0, out_width, out[y],
                               pair ? out[y + 1] : nullptr);
    }
}

// Calls `f` with the band count as a constant (std::integral_constant), so
// that each count gets kernels of its own; 4 for anything above 3.
template <typename F>
void with_bands(int bands, F f) {
    switch (bands) {
        case 1:
            return f(std::integral_constant<int, 1>());
        case 2:
            return f(std::integral_constant<int, 2>());
        case 3:
            return f(std::integral_constant<int, 3>());
        default:
            return f(std::integral_constant<int, 4>());
    }
}

#if VANTORIX_WIDE_PIXELS
// The same with AVX: the pixels of two rows side by side, so that one
// eight-lane product and sum does what the four-lane code does in two. Every
// lane sees the same operations in the same order, so the bytes are the
// same as the four-lane code's.
template <int Bands>
void load_row_pair(const VipsPel* p0, const VipsPel* p1, int width, Pixel4* pair) {
    const int wide = std::max(0, width - (4 + Bands - 1) / Bands + 1);
    int i = 0;
    for (; i < wide; ++i, p0 += Bands, p1 += Bands) {
        pair[2 * i] = load_pixel<Bands>(p0);
        pair[2 * i + 1] = load_pixel<Bands>(p1);
    }
    for (; i < width; ++i, p0 += Bands, p1 += Bands) {
        pair[2 * i] = load_pixel_bytes<Bands>(p0);
        pair[2 * i + 1] = load_pixel_bytes<Bands>(p1);
    }
}

// Four output pixels at a time, each summed on its own so that the sums do
// not wait on one another; a pixel whose window is shorter adds terms of
// weight 0 (the weights are 0 past a window's end, and the rows have room
// past their last pixel), which leave its sum as it is.
template <int Bands>
__attribute__((target("avx"))) void reduce_pair_avx(const Windows& w, const Pixel4* pair, int width,
                                                    VipsPel* q0, VipsPel* q1) {
    const float* base = reinterpret_cast<const float*>(pair);
    int x = 0;
    for (; x + 4 <= width; x += 4) {
        const float* s[4];
        const float* k[4];
        int n = 0;
        for (int j = 0; j < 4; ++j) {
            s[j] = base + 8 * static_cast<std::size_t>(w.first[x + j]);
            k[j] = &w.weight[static_cast<std::size_t>(x + j) * w.stride];
            n = std::max(n, w.count[x + j]);
        }
        __m256 a0 = _mm256_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
        for (int i = 0; i < n; ++i) {
            a0 = _mm256_add_ps(
                a0, _mm256_mul_ps(_mm256_loadu_ps(s[0] + 8 * i), _mm256_set1_ps(k[0][i])));
            a1 = _mm256_add_ps(
                a1, _mm256_mul_ps(_mm256_loadu_ps(s[1] + 8 * i), _mm256_set1_ps(k[1][i])));
            a2 = _mm256_add_ps(
                a2, _mm256_mul_ps(_mm256_loadu_ps(s[2] + 8 * i), _mm256_set1_ps(k[2][i])));
            a3 = _mm256_add_ps(
                a3, _mm256_mul_ps(_mm256_loadu_ps(s[3] + 8 * i), _mm256_set1_ps(k[3][i])));
        }
        const __m256 a[4] = {a0, a1, a2, a3};
        for (int j = 0; j < 4; ++j, q0 += Bands) {
            store_pixel<Bands>(_mm256_castps256_ps128(a[j]), q0);
            if (q1) {
                store_pixel<Bands>(_mm256_extractf128_ps(a[j], 1), q1);
                q1 += Bands;
            }
        }
    }
    for (; x < width; ++x, q0 += Bands) {
        const float* s = base + 8 * static_cast<std::size_t>(w.first[x]);
        const float* k = &w.weight[static_cast<std::size_t>(x) * w.stride];
        __m256 a = _mm256_setzero_ps();
        for (int i = 0, n = w.count[x]; i < n; ++i)
            a = _mm256_add_ps(a, _mm256_mul_ps(_mm256_loadu_ps(s + 8 * i), _mm256_set1_ps(k[i])));
        store_pixel<Bands>(_mm256_castps256_ps128(a), q0);
        if (q1) {
            store_pixel<Bands>(_mm256_extractf128_ps(a, 1), q1);
            q1 += Bands;
        }
    }
}

template <int Bands>
void reduce_columns_avx(const Windows& w, int in_width, int out_width, const VipsPel* const* in,
                        VipsPel* const* out, int count, Pixel4* scratch) {
    for (int y = 0; y < count; y += 2) {
        const bool pair = y + 1 < count;
        load_row_pair<Bands>(in[y], pair ? in[y + 1] : in[y], in_width, scratch);
        reduce_pair_avx<Bands>(w, scratch, out_width, out[y], pair ? out[y + 1] : nullptr);
    }
}
#endif

bool wide_kernels_allowed = true;

#if VANTORIX_WIDE_PIXELS
// What the processor has, asked once.
struct WideInstructions {
    bool avx = __builtin_cpu_supports("avx");
    bool avx2 = __builtin_cpu_supports("avx2");
};

const WideInstructions& processor_has() {
    static const WideInstructions has;
    return has;
}

bool use_avx() {
    return processor_has().avx && wide_kernels_allowed;
}

bool use_avx2() {
    return processor_has().avx2 && wide_kernels_allowed;
}
#endif

// Bytes [x, bytes) of the vertical pass, one at a time.
void reduce_rows_from(const VipsPel* const* rows, int n, const float* k, int x, int bytes,
                      VipsPel* q) {
    for (; x < bytes; ++x) {
        float acc = 0.0f;
        for (int i = 0; i < n; ++i) acc += rows[i][x] * k[i];
        q[x] = static_cast<VipsPel>(static_cast<int>(clamp_byte(acc) + 0.5f));
    }
}

// The vertical pass for one output row: every output byte is the weighted
// sum of the bytes above and below it in `n` rows; sixteen bytes at a time,
// the sums stay in registers while the rows of the window are added in.
void reduce_rows(const VipsPel* const* rows, int n, const float* k, int bytes, VipsPel* q) {
    int x = 0;
#if defined(__SSE2__) && !defined(VANTORIX_PORTABLE_PIXELS)
    const __m128i zero = _mm_setzero_si128();
    const __m128 low = _mm_setzero_ps(), high = _mm_set1_ps(255.0f), half = _mm_set1_ps(0.5f);
    for (; x + 16 <= bytes; x += 16) {
        __m128 a0 = _mm_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
        for (int i = 0; i < n; ++i) {
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[i] + x));
            const __m128i lo = _mm_unpacklo_epi8(b, zero), hi = _mm_unpackhi_epi8(b, zero);
            const __m128 c = _mm_set1_ps(k[i]);
            a0 = _mm_add_ps(a0, _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(lo, zero)), c));
            a1 = _mm_add_ps(a1, _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpackhi_epi16(lo, zero)), c));
            a2 = _mm_add_ps(a2, _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(hi, zero)), c));
            a3 = _mm_add_ps(a3, _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpackhi_epi16(hi, zero)), c));
        }
        auto to_int = [&](__m128 v) {
            return _mm_cvttps_epi32(_mm_add_ps(_mm_min_ps(_mm_max_ps(v, low), high), half));
        };
        const __m128i w0 = _mm_packs_epi32(to_int(a0), to_int(a1));
        const __m128i w1 = _mm_packs_epi32(to_int(a2), to_int(a3));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(q + x), _mm_packus_epi16(w0, w1));
    }
#endif
    reduce_rows_from(rows, n, k, x, bytes, q);
}

#if VANTORIX_WIDE_PIXELS
// The same with AVX2, eight bytes to a register; the same bytes again.
__attribute__((target("avx2"))) void reduce_rows_avx2(const VipsPel* const* rows, int n,
                                                      const float* k, int bytes, VipsPel* q) {
    int x = 0;
    const __m256 low = _mm256_setzero_ps(), high = _mm256_set1_ps(255.0f),
                 half = _mm256_set1_ps(0.5f);
    for (; x + 16 <= bytes; x += 16) {
        __m256 a0 = _mm256_setzero_ps(), a1 = a0;
        for (int i = 0; i < n; ++i) {
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[i] + x));
            const __m256 c = _mm256_set1_ps(k[i]);
            a0 = _mm256_add_ps(a0, _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(b)), c));
            a1 = _mm256_add_ps(
                a1,
                _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_srli_si128(b, 8))), c));
        }
        const __m256i i0 =
            _mm256_cvttps_epi32(_mm256_add_ps(_mm256_min_ps(_mm256_max_ps(a0, low), high), half));
        const __m256i i1 =
            _mm256_cvttps_epi32(_mm256_add_ps(_mm256_min_ps(_mm256_max_ps(a1, low), high), half));
        // Packing works within 128-bit halves; the permute puts the
        // sixteen values back in order.
        const __m256i words = _mm256_permute4x64_epi64(_mm256_packs_epi32(i0, i1), 0xD8);
        _mm_storeu_si128(
            reinterpret_cast<__m128i*>(q + x),
            _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1)));
    }
    reduce_rows_from(rows, n, k, x, bytes, q);
}
#endif

}  // namespace

void narrow_rows(int bands, const Windows& w, int in_width, int out_width, const VipsPel* const* in,
                 VipsPel* const* out, int count, Pixel4* scratch) {
    with_bands(bands, [&](auto b) {
        constexpr int Bands = decltype(b)::value;
#if VANTORIX_WIDE_PIXELS
        if (use_avx())
            return reduce_columns_avx<Bands>(w, in_width, out_width, in, out, count, scratch);
#endif
        reduce_columns<Bands>(w, in_width, out_width, in, out, count, scratch);
    });
}

void reduce_rows_widest(const VipsPel* const* rows, int n, const float* k, int bytes, VipsPel* q) {
#if VANTORIX_WIDE_PIXELS
    if (use_avx2()) return reduce_rows_avx2(rows, n, k, bytes, q);
#endif
    reduce_rows(rows, n, k, bytes, q);
}

void allow_wide_kernels(bool widest) {
    wide_kernels_allowed = widest;
}

}  // namespace vantorix::imaging::detail
