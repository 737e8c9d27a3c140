/*
 * Works out, for each output position along one axis, which run of input positions it reads and
 * with what weights. Weights are computed in double and divided by their sum, so a window cut at
 * an edge keeps the overall brightness.
 */
#include "imaging/detail/lanczos_weights.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace vantorix::imaging::detail {

namespace {

constexpr double PI = 3.14159265358979323846;

double sinc(double x) {
    if (x == 0.0) return 1.0;
    x *= PI;
    return std::sin(x) / x;
}

double lanczos3(double x) {
    if (x <= -3.0 || x >= 3.0) return 0.0;
    return sinc(x) * sinc(x / 3.0);
}

}  // namespace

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
        // Reducing 8 to 4 gives scale 2 and support 6; for x = 0 the centre is 1, lo is clamped
        // from -4 to 0, hi is 7, and seven inputs are read.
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
        // With nothing to normalise by, the first input is taken whole.
        if (sum == 0.0) out[0] = 1.0f;
        w.first[x] = std::min(lo, in_width - 1);
        w.count[x] = std::min(n, in_width - w.first[x]);
    }
    return w;
}

}  // namespace vantorix::imaging::detail
