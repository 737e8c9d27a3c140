// The weights of the Lanczos-3 reduction along one side of a picture.
#pragma once

#include <vector>

namespace vantorix::imaging::detail {

// The window of every output column (or row): which input columns it reads
// and with which weights (summing to 1).
struct Windows {
    int stride = 0;             // room for weights per output column
    std::vector<int> first;     // first input column read
    std::vector<int> count;     // number of input columns read
    std::vector<float> weight;  // count[x] weights starting at x * stride, 0 past them
};

// The windows that reduce `in_width` columns to `out_width` (at most
// `in_width`, at least 1): a Lanczos-3 window stretched by the reduction
// factor and centred on each output column's centre, cut and renormalised
// at the edges.
Windows make_windows(int in_width, int out_width);

}  // namespace vantorix::imaging::detail
