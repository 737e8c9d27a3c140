// The size a picture is shrunk to so that it fits the largest allowed size.
#pragma once

#include <optional>

#include "imaging/pixel_size.h"

namespace vantorix::imaging {

// None when `size` is within MAX_WIDTH × MAX_HEIGHT (limits included).
// Otherwise both sides scaled by the smaller of MAX_WIDTH / width (when too
// wide) and MAX_HEIGHT / height (when too tall), each cut toward zero in
// double precision: 2148 × 1000 gives 1919 × 893. A side may come out 0.
std::optional<PixelSize> fitted_size(PixelSize size);

}  // namespace vantorix::imaging
