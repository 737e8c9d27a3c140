// The pause between two attempts of a retried request.
#pragma once

#include <chrono>

namespace vantorix::fetch::detail {

// The pause before retry number `retry` (1, 2, ...): factor * 2^(retry-1).
inline std::chrono::milliseconds backoff_pause(std::chrono::milliseconds factor, int retry) {
    return factor * (1LL << (retry - 1));
}

}  // namespace vantorix::fetch::detail
