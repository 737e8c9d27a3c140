#include "imaging/lanczos_resize.h"

#include <vips/vips.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>

#if defined(__SSE2__) && !defined(VANTORIX_PORTABLE_PIXELS)
#include <emmintrin.h>
#endif

namespace vantorix::imaging {
namespace {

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

constexpr double PI = 3.14159265358979323846;

float clamp_byte(float v) {
    return v < 0.0f ? 0.0f : (v > 255.0f ? 255.0f : v);
}

double sinc(double x) {
    if (x == 0.0) return 1.0;
    x *= PI;
    return std::sin(x) / x;
}

double lanczos3(double x) {
    if (x <= -3.0 || x >= 3.0) return 0.0;
    return sinc(x) * sinc(x / 3.0);
}

// The window of every output column: which input columns it reads and with
// which weights (summing to 1).
struct Windows {
    int stride = 0;             // room for weights per output column
    std::vector<int> first;     // first input column read
    std::vector<int> count;     // number of input columns read
    std::vector<float> weight;  // count[x] weights starting at x * stride
};

Windows make_windows(int in_width, int out_width) {
    const double scale = static_cast<double>(in_width) / out_width;
    const double support = 3.0 * scale;
    Windows w;
    w.stride = static_cast<int>(std::ceil(support)) * 2 + 1;
    w.first.resize(out_width);
    w.count.resize(out_width);
    w.weight.assign(static_cast<std::size_t>(out_width) * w.stride, 0.0f);
    std::vector<double> k(w.stride);
    for (int x = 0; x < out_width; ++x) {
        const double center = (x + 0.5) * scale;
        const int lo = std::max(0, static_cast<int>(center - support + 0.5));
        const int hi = std::min(in_width, static_cast<int>(center + support + 0.5));
        const int n = std::max(1, std::min(hi - lo, w.stride));
        double sum = 0.0;
        for (int i = 0; i < n; ++i) {
            k[i] = lanczos3((lo + i - center + 0.5) / scale);
            sum += k[i];
        }
        float* out = &w.weight[static_cast<std::size_t>(x) * w.stride];
        for (int i = 0; i < n; ++i) out[i] = static_cast<float>(sum != 0.0 ? k[i] / sum : 0.0);
        if (sum == 0.0) out[0] = 1.0f;
        w.first[x] = std::min(lo, in_width - 1);
        w.count[x] = std::min(n, in_width - w.first[x]);
    }
    return w;
}

struct Reduction {
    Windows windows;
    int bands;
};

// Per-thread state: the input region and a row of float pixels.
struct Sequence {
    VipsRegion* input = nullptr;
    std::vector<Pixel4> row;
    std::vector<const VipsPel*> rows;
};

void* start_sequence(VipsImage* /*out*/, void* a, void* /*b*/) {
    auto* seq = new Sequence;
    seq->input = vips_region_new(static_cast<VipsImage*>(a));
    if (!seq->input) {
        delete seq;
        return nullptr;
    }
    return seq;
}

int stop_sequence(void* s, void* /*a*/, void* /*b*/) {
    auto* seq = static_cast<Sequence*>(s);
    g_object_unref(seq->input);
    delete seq;
    return 0;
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

// Two rows at a time: both use the same weights, which are loaded once.
template <int Bands>
void reduce_row_pair(const Windows& w, const Pixel4* row0, const Pixel4* row1, int row_first,
                     int left, int width, VipsPel* q0, VipsPel* q1) {
    const Pixel4 zero = {0.0f, 0.0f, 0.0f, 0.0f};
    const bool pair = q1 != nullptr;
    for (int x = left; x < left + width; ++x, q0 += Bands) {
        const int offset = w.first[x] - row_first;
        const Pixel4* s0 = row0 + offset;
        const Pixel4* s1 = row1 + offset;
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

template <int Bands>
void reduce_rows(Sequence* seq, const Windows& w, const VipsRect& need, VipsRegion* out) {
    const VipsRect& r = out->valid;
    Pixel4* row0 = seq->row.data();
    Pixel4* row1 = row0 + need.width;
    for (int y = 0; y < r.height; y += 2) {
        const bool pair = y + 1 < r.height;
        load_row<Bands>(VIPS_REGION_ADDR(seq->input, need.left, r.top + y), need.width, row0);
        if (pair)
            load_row<Bands>(VIPS_REGION_ADDR(seq->input, need.left, r.top + y + 1), need.width,
                            row1);
        reduce_row_pair<Bands>(w, row0, pair ? row1 : row0, need.left, r.left, r.width,
                               VIPS_REGION_ADDR(out, r.left, r.top + y),
                               pair ? VIPS_REGION_ADDR(out, r.left, r.top + y + 1) : nullptr);
    }
}

int generate_columns(VipsRegion* out, void* s, void* /*a*/, void* b, gboolean* /*stop*/) {
    auto* seq = static_cast<Sequence*>(s);
    const auto* red = static_cast<const Reduction*>(b);
    const Windows& w = red->windows;
    const VipsRect& r = out->valid;
    const int last = r.left + r.width - 1;
    VipsRect need;
    need.left = w.first[r.left];
    need.top = r.top;
    need.width = w.first[last] + w.count[last] - need.left;
    need.height = r.height;
    if (vips_region_prepare(seq->input, &need)) return -1;
    seq->row.resize(static_cast<std::size_t>(need.width) * 2);
    switch (red->bands) {
        case 1:
            reduce_rows<1>(seq, w, need, out);
            break;
        case 2:
            reduce_rows<2>(seq, w, need, out);
            break;
        case 3:
            reduce_rows<3>(seq, w, need, out);
            break;
        default:
            reduce_rows<4>(seq, w, need, out);
            break;
    }
    return 0;
}

// The vertical pass: every output byte is the weighted sum of the bytes
// above and below it in a few input rows; sixteen bytes at a time, the sums
// stay in registers while the rows of the window are added in.
void reduce_column_rows(Sequence* seq, const Windows& w, VipsRegion* out, int bands) {
    const VipsRect& r = out->valid;
    const int bytes = r.width * bands;
    std::vector<const VipsPel*>& rows = seq->rows;
    for (int y = r.top; y < r.top + r.height; ++y) {
        const int n = w.count[y];
        const float* k = &w.weight[static_cast<std::size_t>(y) * w.stride];
        rows.resize(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) rows[i] = VIPS_REGION_ADDR(seq->input, r.left, w.first[y] + i);
        VipsPel* q = VIPS_REGION_ADDR(out, r.left, y);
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
        for (; x < bytes; ++x) {
            float acc = 0.0f;
            for (int i = 0; i < n; ++i) acc += rows[i][x] * k[i];
            q[x] = static_cast<VipsPel>(static_cast<int>(clamp_byte(acc) + 0.5f));
        }
    }
}

int generate_rows(VipsRegion* out, void* s, void* /*a*/, void* b, gboolean* /*stop*/) {
    auto* seq = static_cast<Sequence*>(s);
    const auto* red = static_cast<const Reduction*>(b);
    const Windows& w = red->windows;
    const VipsRect& r = out->valid;
    const int last = r.top + r.height - 1;
    VipsRect need;
    need.left = r.left;
    need.top = w.first[r.top];
    need.width = r.width;
    need.height = w.first[last] + w.count[last] - need.top;
    if (vips_region_prepare(seq->input, &need)) return -1;
    reduce_column_rows(seq, w, out, red->bands);
    return 0;
}

// `image` reduced to `size` pixels along one axis.
vips::VImage reduce_axis(const vips::VImage& image, int size, bool vertical) {
    VipsImage* in = image.get_image();
    const int from = vertical ? in->Ysize : in->Xsize;
    if (size < 1 || size > from) {
        vips_error("lanczos_resize", "bad size %d for %d pixels", size, from);
        throw vips::VError();
    }
    VipsImage* out = vips_image_new();
    if (vips_image_pipelinev(out, VIPS_DEMAND_STYLE_THINSTRIP, in, nullptr)) {
        g_object_unref(out);
        throw vips::VError();
    }
    (vertical ? out->Ysize : out->Xsize) = size;
    // The output keeps its input and its windows for as long as it lives.
    g_object_set_data_full(G_OBJECT(out), "vantorix-input", g_object_ref(in), g_object_unref);
    auto* red = new Reduction{make_windows(from, size), in->Bands};
    g_object_set_data_full(G_OBJECT(out), "vantorix-windows", red,
                           [](gpointer p) { delete static_cast<Reduction*>(p); });
    if (vips_image_generate(out, start_sequence, vertical ? generate_rows : generate_columns,
                            stop_sequence, in, red)) {
        g_object_unref(out);
        throw vips::VError();
    }
    return vips::VImage(out);
}

}  // namespace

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
    // Columns first, then rows, each pass rounding to whole 8-bit values.
    vips::VImage out = image;
    if (width != image.width()) out = reduce_axis(out, width, false);
    if (height != image.height()) {
        // Neighbouring strips of output rows share input rows, and libvips'
        // threads ask for strips a little out of order; a sequentially read
        // picture cannot go back, so the rows are kept in a cache that spans
        // the window of a few strips.
        int tile_width = 0, tile_height = 0, lines = 0;
        vips_get_tile_size(out.get_image(), &tile_width, &tile_height, &lines);
        const double scale = static_cast<double>(image.height()) / height;
        const int window = static_cast<int>(std::ceil(3.0 * scale)) * 2 + 1;
        const int need = static_cast<int>(2 * (lines * scale + window)) + 16;
        out = out.tilecache(vips::VImage::option()
                                ->set("tile_width", out.width())
                                ->set("tile_height", 10)
                                ->set("max_tiles", 1 + need / 10)
                                ->set("access", VIPS_ACCESS_SEQUENTIAL)
                                ->set("threaded", true));
        out = reduce_axis(out, height, true);
    }
    return out;
}

}  // namespace vantorix::imaging
