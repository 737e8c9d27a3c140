#include "imaging/detail/lanczos_resize.h"

#include <vips/vips.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#if defined(__SSE2__) && !defined(VANTORIX_PORTABLE_PIXELS)
#include <emmintrin.h>
#endif
// Wider kernels for processors that have AVX and AVX2, chosen at run time.
#if defined(__SSE2__) && defined(__x86_64__) && defined(__GNUC__) && \
    !defined(VANTORIX_PORTABLE_PIXELS)
#define VANTORIX_WIDE_PIXELS 1
#include <immintrin.h>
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

void reduce_columns(int bands, const Windows& w, int in_width, int out_width,
                    const VipsPel* const* in, VipsPel* const* out, int count, Pixel4* scratch) {
    switch (bands) {
        case 1:
            return reduce_columns<1>(w, in_width, out_width, in, out, count, scratch);
        case 2:
            return reduce_columns<2>(w, in_width, out_width, in, out, count, scratch);
        case 3:
            return reduce_columns<3>(w, in_width, out_width, in, out, count, scratch);
        default:
            return reduce_columns<4>(w, in_width, out_width, in, out, count, scratch);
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

bool use_avx() {
#if VANTORIX_WIDE_PIXELS
    static const bool has = __builtin_cpu_supports("avx");
    return has && wide_kernels_allowed;
#else
    return false;
#endif
}

bool use_avx2() {
#if VANTORIX_WIDE_PIXELS
    static const bool has = __builtin_cpu_supports("avx2");
    return has && wide_kernels_allowed;
#else
    return false;
#endif
}

// Narrows rows with the widest kernel the processor has; `scratch` holds
// two rows of float pixels.
void narrow_rows(int bands, const Windows& w, int in_width, int out_width, const VipsPel* const* in,
                 VipsPel* const* out, int count, Pixel4* scratch) {
#if VANTORIX_WIDE_PIXELS
    if (use_avx()) {
        switch (bands) {
            case 1:
                return reduce_columns_avx<1>(w, in_width, out_width, in, out, count, scratch);
            case 2:
                return reduce_columns_avx<2>(w, in_width, out_width, in, out, count, scratch);
            case 3:
                return reduce_columns_avx<3>(w, in_width, out_width, in, out, count, scratch);
            default:
                return reduce_columns_avx<4>(w, in_width, out_width, in, out, count, scratch);
        }
    }
#endif
    reduce_columns(bands, w, in_width, out_width, in, out, count, scratch);
}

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

void reduce_rows_widest(const VipsPel* const* rows, int n, const float* k, int bytes, VipsPel* q) {
#if VANTORIX_WIDE_PIXELS
    if (use_avx2()) return reduce_rows_avx2(rows, n, k, bytes, q);
#endif
    reduce_rows(rows, n, k, bytes, q);
}

// One reduction, streamed. The input is read once, from top to bottom, by
// a thread of its own (decoding a JPEG cannot be split between threads);
// libvips' workers, asked for output rows, narrow the input rows that have
// arrived (each row by one worker) and then reduce the rows of their strip
// along the height. Input rows wait in a ring until they are narrowed; a
// narrowed row is kept while an output row still to come reads it. The
// reader stays a bounded distance ahead of the output, unless a worker
// waits for rows further on. Output rows may be asked for in any order
// that does not go back above the lowest row not yet finished, as every
// saver does.
class Stream {
  public:
    Stream(VipsImage* in, int width, int height)
        : in_(in),
          in_width_(in->Xsize),
          in_height_(in->Ysize),
          out_width_(width),
          out_height_(height),
          bands_(in->Bands),
          columns_(make_windows(in_width_, width)),
          rows_(make_windows(in_height_, height)),
          raw_bytes_(static_cast<std::size_t>(in_width_) * bands_),
          mid_bytes_(static_cast<std::size_t>(out_width_) * bands_),
          narrowed_(static_cast<std::size_t>(in_height_), 0),
          mid_(static_cast<std::size_t>(in_height_)),
          out_done_(static_cast<std::size_t>(height), 0) {
        g_object_ref(in_);
        raw_.resize(static_cast<std::size_t>(RAW_SLOTS) * raw_bytes_);
        // Room for the windows of a few strips of output rows.
        const double scale = static_cast<double>(in_height_) / height;
        ahead_ = std::max(RUN_AHEAD, static_cast<int>(std::ceil(32 * scale)) + rows_.stride);
    }

    ~Stream() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        reader_wake_.notify_all();
        rows_arrived_.notify_all();
        if (reader_.joinable()) reader_.join();
        g_object_unref(in_);
    }

    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    // Fills `out`'s valid area; 0 on success, -1 with the library's error
    // set. `scratch` and `pointers` are the calling worker's own.
    int generate(VipsRegion* out, std::vector<Pixel4>& scratch,
                 std::vector<const VipsPel*>& pointers) {
        const VipsRect& r = out->valid;
        // A row is let go of once it is done, so it is done whole or not at all.
        if (r.left != 0 || r.width != out_width_) {
            vips_error("lanczos_resize", "%s", "only whole rows can be asked for");
            return -1;
        }
        if (!start_reader()) return -1;
        for (int top = r.top; top < r.top + r.height; top += STEP) {
            const int bottom = std::min(top + STEP, r.top + r.height);
            const int need = rows_.first[bottom - 1] + rows_.count[bottom - 1];
            {
                std::lock_guard<std::mutex> lock(mutex_);
                // The rows that rows above the lowest unfinished one read
                // may have been let go.
                if (top < out_prefix_) {
                    vips_error("lanczos_resize", "out of order read at line %d", top);
                    return -1;
                }
            }
            if (!narrow_until(need, scratch)) return -1;
            for (int y = top; y < bottom; ++y) {
                const int n = rows_.count[y];
                pointers.resize(static_cast<std::size_t>(n));
                for (int i = 0; i < n; ++i)
                    pointers[i] =
                        mid_[rows_.first[y] + i].get() + static_cast<std::size_t>(r.left) * bands_;
                reduce_rows_widest(pointers.data(), n,
                                   &rows_.weight[static_cast<std::size_t>(y) * rows_.stride],
                                   r.width * bands_, VIPS_REGION_ADDR(out, r.left, y));
            }
            finish_rows(top, bottom);
        }
        return 0;
    }

  private:
    static constexpr int STEP = 8;         // output rows reduced between checks
    static constexpr int CHUNK = 16;       // input rows read at a time
    static constexpr int BATCH = 8;        // input rows narrowed at a time
    static constexpr int RAW_SLOTS = 64;   // input rows waiting to be narrowed
    static constexpr int RUN_AHEAD = 128;  // least distance the reader may run ahead

    VipsPel* raw_row(int y) { return &raw_[static_cast<std::size_t>(y % RAW_SLOTS) * raw_bytes_]; }

    // The first input row that an output row still to come reads.
    int needed_from() const {
        return out_prefix_ < out_height_ ? rows_.first[out_prefix_] : in_height_;
    }

    // False, with the library's error set, when no thread can be started.
    bool start_reader() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (reader_started_) return true;
        try {
            reader_ = std::thread([this] { read_all(); });
        } catch (const std::system_error& e) {
            vips_error("lanczos_resize", "cannot start a thread: %s", e.what());
            return false;
        }
        reader_started_ = true;
        return true;
    }

    // Reads the input top to bottom into the ring.
    void read_all() {
        VipsRegion* region = vips_region_new(in_);
        for (int top = 0; region && top < in_height_; top += CHUNK) {
            const int n = std::min(CHUNK, in_height_ - top);
            {
                std::unique_lock<std::mutex> lock(mutex_);
                next_top_ = top;
                next_rows_ = n;
                reader_waiting_ = true;
                reader_wake_.wait(lock, [&] { return stopping_ || reader_may_go(); });
                reader_waiting_ = false;
                if (stopping_) break;
            }
            VipsRect rect{0, top, in_width_, n};
            if (vips_region_prepare(region, &rect)) break;
            for (int y = top; y < top + n; ++y)
                std::memcpy(raw_row(y), VIPS_REGION_ADDR(region, 0, y), raw_bytes_);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                read_ = top + n;
                wake_workers();
            }
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (read_ < in_height_) failed_ = true;
            wake_workers();
        }
        if (region) g_object_unref(region);
    }

    // Waits until input rows [0, need) are narrowed, narrowing rows that
    // have been read and that no other worker has taken.
    bool narrow_until(int need, std::vector<Pixel4>& scratch) {
        std::unique_lock<std::mutex> lock(mutex_);
        while (narrowed_prefix_ < need) {
            if (taken_ < need && taken_ < read_) {
                const int first = taken_;
                const int last = std::min({need, read_, taken_ + BATCH});
                taken_ = last;
                const VipsPel* in[BATCH];
                VipsPel* out[BATCH];
                for (int y = first; y < last; ++y) {
                    auto& row = mid_[y];
                    if (spare_.empty()) {
                        row.reset(new VipsPel[mid_bytes_]);
                    } else {
                        row = std::move(spare_.back());
                        spare_.pop_back();
                    }
                    in[y - first] = raw_row(y);
                    out[y - first] = row.get();
                }
                lock.unlock();
                // Two rows, and room past their end that stays 0.
                scratch.resize(static_cast<std::size_t>(in_width_ + columns_.stride) * 2);
                narrow_rows(bands_, columns_, in_width_, out_width_, in, out, last - first,
                            scratch.data());
                lock.lock();
                for (int y = first; y < last; ++y) narrowed_[y] = 1;
                while (narrowed_prefix_ < in_height_ && narrowed_[narrowed_prefix_])
                    ++narrowed_prefix_;
                wake_workers();
                wake_reader();
                continue;
            }
            if (failed_ && read_ < need) {
                vips_error("lanczos_resize", "%s", "the picture could not be read to the end");
                return false;
            }
            if (stopping_) {
                vips_error("lanczos_resize", "%s", "stopped");
                return false;
            }
            if (need > wanted_) {
                wanted_ = need;
                wake_reader();
            }
            ++workers_waiting_;
            rows_arrived_.wait(lock);
            --workers_waiting_;
        }
        return true;
    }

    // Marks output rows [top, bottom) finished and lets go of the narrowed
    // rows that no output row still to come reads.
    void finish_rows(int top, int bottom) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (int y = top; y < bottom; ++y) out_done_[y] = 1;
            while (out_prefix_ < out_height_ && out_done_[out_prefix_]) ++out_prefix_;
            const int unused = std::min(needed_from(), narrowed_prefix_);
            for (; released_ < unused; ++released_) {
                auto& row = mid_[released_];
                if (spare_.size() < static_cast<std::size_t>(ahead_))
                    spare_.push_back(std::move(row));
                else
                    row.reset();
            }
            wake_reader();
        }
    }

    // Whether the reader, waiting to read rows [next_top_, next_top_ +
    // next_rows_), may go on: the ring's slots for these rows are free once
    // the rows they held are narrowed; beyond that, the reader keeps within
    // reach of the output unless a worker waits for rows further on.
    bool reader_may_go() const {
        const int end = next_top_ + next_rows_;
        return end - RAW_SLOTS <= narrowed_prefix_ &&
               (end - released_ <= ahead_ || wanted_ > next_top_);
    }

    // Both with the lock held; threads are woken only when they can go on,
    // as waking one costs more than most steps of the work.
    void wake_reader() {
        if (reader_waiting_ && reader_may_go()) reader_wake_.notify_one();
    }

    void wake_workers() {
        if (workers_waiting_ > 0) rows_arrived_.notify_all();
    }

    VipsImage* in_;
    const int in_width_, in_height_, out_width_, out_height_, bands_;
    const Windows columns_, rows_;
    const std::size_t raw_bytes_, mid_bytes_;
    int ahead_ = 0;
    std::vector<VipsPel> raw_;  // the ring of input rows, row y in slot y % RAW_SLOTS

    std::mutex mutex_;
    std::condition_variable reader_wake_;   // the reader may go on
    std::condition_variable rows_arrived_;  // rows were read or narrowed
    bool reader_waiting_ = false;
    int next_top_ = 0, next_rows_ = 0;  // the rows the reader reads next
    int workers_waiting_ = 0;
    std::thread reader_;
    bool reader_started_ = false;
    bool stopping_ = false;
    bool failed_ = false;      // the reader stopped before the last row
    int read_ = 0;             // input rows [0, read_) have been read
    int wanted_ = 0;           // a worker waits for input rows below this
    int taken_ = 0;            // input rows [0, taken_) are narrowed or being narrowed
    int narrowed_prefix_ = 0;  // input rows [0, narrowed_prefix_) are narrowed
    std::vector<char> narrowed_;
    std::vector<std::unique_ptr<VipsPel[]>> mid_;    // narrowed input rows, by row
    std::vector<std::unique_ptr<VipsPel[]>> spare_;  // narrowed rows' memory for reuse
    int released_ = 0;                               // narrowed rows [0, released_) are let go
    int out_prefix_ = 0;                             // output rows [0, out_prefix_) are finished
    std::vector<char> out_done_;
};

// Per-worker state: float rows for the horizontal pass, row pointers for
// the vertical one.
struct Sequence {
    std::vector<Pixel4> scratch;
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
    return static_cast<Stream*>(a)->generate(out, seq->scratch, seq->pointers);
}

}  // namespace

void use_widest_pixel_kernels(bool widest) {
    wide_kernels_allowed = widest;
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
    auto* stream = new Stream(in, width, height);
    g_object_set_data_full(G_OBJECT(out), "vantorix-stream", stream,
                           [](gpointer p) { delete static_cast<Stream*>(p); });
    if (vips_image_generate(out, start_sequence, generate, stop_sequence, stream, nullptr)) {
        g_object_unref(out);
        throw vips::VError();
    }
    return vips::VImage(out);
}

}  // namespace vantorix::imaging
