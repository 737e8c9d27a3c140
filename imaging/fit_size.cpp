/*
 * Shrinks both sides by one common ratio, which keeps the proportions up to the cut to whole
 * pixels.
 */
#include "imaging/fit_size.h"

#include <algorithm>

#include "core/settings.h"

namespace vantorix::imaging {

std::optional<PixelSize> fitted_size(PixelSize size) {
    if (size.width <= MAX_WIDTH && size.height <= MAX_HEIGHT) return std::nullopt;
    const double w = static_cast<double>(size.width), h = static_cast<double>(size.height);
    // A side within its limit gives 1.0, so the minimum follows the side needing more reduction.
    const double width_ratio = size.width > MAX_WIDTH ? MAX_WIDTH / w : 1.0;
    const double height_ratio = size.height > MAX_HEIGHT ? MAX_HEIGHT / h : 1.0;
    const double ratio = std::min(width_ratio, height_ratio);
    return PixelSize{static_cast<long long>(w * ratio), static_cast<long long>(h * ratio)};
}

}  // namespace vantorix::imaging
