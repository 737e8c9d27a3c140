/*
 * Shrinks a picture's width inside libvips' demand-driven pipeline. The weights for the output
 * columns are worked out once by make_windows and then only read, so threads share them without a
 * lock, while each Sequence holds one thread's own input region and row buffer. For a requested
 * area, generate prepares the input columns that its windows cover, then load_row widens a row to
 * floats and reduce_row sums it into output bytes. Rows never mix, so an area needs just the input
 * rows at its own height.
 */
#include "imaging/lanczos_width.h"

#include <vips/vips.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>

namespace vantorix::imaging {
namespace {

// One pixel of up to four bands in float lanes; unused lanes stay 0.
typedef float Pixel4 __attribute__((vector_size(16)));

constexpr double PI = 3.14159265358979323846;

double sinc(double x) {
    // The limit at zero, where the division below would give 0/0 and spread NaN through the
    // weights.
    if (x == 0.0) return 1.0;
    x *= PI;
    return std::sin(x) / x;
}

// Negative between 1 and 2 on either side: lanczos3(1.5) is about -0.135. Sums can therefore leave
// the range 0 to 255 near sharp edges, which reduce_row has to clamp.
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

// Takes 1 <= out_width <= in_width. Reducing 100 columns to 50 gives scale 2, support 6 and stride
// 13; output column 10 has its centre at 21 and reads the 12 input columns 15 to 26, with kernel
// arguments from -2.75 to 2.75. Column 0 would start at -4, so it is cut to columns 0 to 6.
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
        // Pixel centres lie at half positions in both pictures; without the 0.5 the result would
        // shift sideways.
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
        // Dividing by the sum keeps flat areas at their brightness, also where an edge has cut the
        // window.
        for (int i = 0; i < n; ++i) out[i] = static_cast<float>(sum != 0.0 ? k[i] / sum : 0.0);
        // A window without any weight copies its first column instead of dividing by zero.
        if (sum == 0.0) out[0] = 1.0f;
        // Together with the next line this keeps first + count within in_width, so generate never
        // asks for columns outside the input.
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
};

// Here a is the input image and b the Reduction, in the order given to vips_image_generate.
// Returning nullptr reports the failure to libvips.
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

// Four bytes of one pixel (and, for fewer bands, of the next) as float
// lanes; the lanes past the pixel's bands are cleared.
typedef unsigned char Bytes4 __attribute__((vector_size(4)));

template <int Bands>
void load_row(const VipsPel* p, int width, Pixel4* row) {
    static const Pixel4 keep = {1.0f, Bands > 1 ? 1.0f : 0.0f, Bands > 2 ? 1.0f : 0.0f,
                                Bands > 3 ? 1.0f : 0.0f};
    // Every pixel but the last can be read four bytes at a time without
    // reaching past the row.
    const int wide = Bands == 4 ? width : width - 1;
    int i = 0;
    for (; i < wide; ++i, p += Bands) {
        Bytes4 b;
        std::memcpy(&b, p, sizeof b);
        row[i] = __builtin_convertvector(b, Pixel4) * keep;
    }
    for (; i < width; ++i, p += Bands) {
        Pixel4 v = {0.0f, 0.0f, 0.0f, 0.0f};
        for (int b = 0; b < Bands; ++b) v[b] = p[b];
        row[i] = v;
    }
}

// The row buffer starts at input column row_first, not at column 0, so window positions are
// shifted by it. The weights, however, are indexed by the absolute output column x.
template <int Bands>
void reduce_row(const Windows& w, const Pixel4* row, int row_first, int left, int width,
                VipsPel* q) {
    const Pixel4 zero = {0.0f, 0.0f, 0.0f, 0.0f};
    const Pixel4 top = {255.0f, 255.0f, 255.0f, 255.0f};
    const Pixel4 half = {0.5f, 0.5f, 0.5f, 0.5f};
    for (int x = left; x < left + width; ++x, q += Bands) {
        const Pixel4* src = row + (w.first[x] - row_first);
        const float* k = &w.weight[static_cast<std::size_t>(x) * w.stride];
        Pixel4 acc = zero;
        for (int i = 0, n = w.count[x]; i < n; ++i) {
            const Pixel4 c = {k[i], k[i], k[i], k[i]};
            acc += src[i] * c;
        }
        // Clamping comes before the half is added: the largest value is then 255.5, which the cast
        // truncates to 255. Clamped later, it would still fit, but the order here lets the cast
        // round to nearest, as 100.6 becomes 101.1 and then 101.
        acc = acc < zero ? zero : acc;
        acc = acc > top ? top : acc;
        acc += half;
        for (int b = 0; b < Bands; ++b) q[b] = static_cast<VipsPel>(static_cast<int>(acc[b]));
    }
}

template <int Bands>
void reduce_rows(Sequence* seq, const Windows& w, const VipsRect& need, VipsRegion* out) {
    const VipsRect& r = out->valid;
    for (int y = 0; y < r.height; ++y) {
        // Row addresses are looked up afresh because a region's rows need not follow each other
        // directly in memory.
        load_row<Bands>(VIPS_REGION_ADDR(seq->input, need.left, r.top + y), need.width,
                        seq->row.data());
        reduce_row<Bands>(w, seq->row.data(), need.left, r.left, r.width,
                          VIPS_REGION_ADDR(out, r.left, r.top + y));
    }
}

int generate(VipsRegion* out, void* s, void* /*a*/, void* b, gboolean* /*stop*/) {
    auto* seq = static_cast<Sequence*>(s);
    const auto* red = static_cast<const Reduction*>(b);
    const Windows& w = red->windows;
    const VipsRect& r = out->valid;
    const int last = r.left + r.width - 1;
    VipsRect need;
    need.left = w.first[r.left];
    need.top = r.top;
    // Window starts and ends never move left as x grows, so the first and last columns bound the
    // whole area. In the 100 to 50 example, output columns 10 to 19 need input from 15 up to 45,
    // which is 30 columns.
    need.width = w.first[last] + w.count[last] - need.left;
    need.height = r.height;
    if (vips_region_prepare(seq->input, &need)) return -1;
    // Must precede the loads, which write need.width pixels through the bare pointer. The buffer
    // is reused between calls of the same sequence.
    seq->row.resize(static_cast<std::size_t>(need.width));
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
        // Only 4 bands arrive here, since lanczos_reduce_width refuses counts outside 1 to 4.
        default:
            reduce_rows<4>(seq, w, need, out);
            break;
    }
    return 0;
}

}  // namespace

bool lanczos_width_supports(const vips::VImage& image) {
    const VipsImage* in = image.get_image();
    return in->BandFmt == VIPS_FORMAT_UCHAR && in->Coding == VIPS_CODING_NONE && in->Bands >= 1 &&
           in->Bands <= 4;
}

vips::VImage lanczos_reduce_width(const vips::VImage& image, int width) {
    VipsImage* in = image.get_image();
    if (!lanczos_width_supports(image)) {
        // The message is set before the throw because a default-built VError takes its text from
        // the libvips error buffer.
        vips_error("lanczos_reduce_width", "%s", "only 8-bit pictures of 1 to 4 bands");
        throw vips::VError();
    }
    if (width < 1 || width > in->Xsize) {
        vips_error("lanczos_reduce_width", "bad width %d for %d columns", width, in->Xsize);
        throw vips::VError();
    }
    VipsImage* out = vips_image_new();
    if (vips_image_pipelinev(out, VIPS_DEMAND_STYLE_THINSTRIP, in, nullptr)) {
        g_object_unref(out);
        throw vips::VError();
    }
    // Set after the pipeline call, which copies the input's header and with it the old width.
    out->Xsize = width;
    // The output keeps its input and its windows for as long as it lives.
    g_object_set_data_full(G_OBJECT(out), "vantorix-input", g_object_ref(in), g_object_unref);
    auto* red = new Reduction{make_windows(in->Xsize, width), in->Bands};
    g_object_set_data_full(G_OBJECT(out), "vantorix-windows", red,
                           [](gpointer p) { delete static_cast<Reduction*>(p); });
    // This only attaches the callbacks; pixels are computed later, when something reads the
    // output. From here on, releasing out also releases the input reference and the Reduction, so
    // the failure path needs one unref.
    if (vips_image_generate(out, start_sequence, generate, stop_sequence, in, red)) {
        g_object_unref(out);
        throw vips::VError();
    }
    return vips::VImage(out);
}

}  // namespace vantorix::imaging
