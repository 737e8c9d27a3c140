// Splits arbitrary addresses and asks whether they point at a picture.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/error.h"
#include "fetch/detail/request_url.h"
#include "fetch/image_url.h"
#include "fetch/url_parts.h"
#include "fuzz/fuzz_start.h"

using namespace vantorix;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::start_quietly();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string url(reinterpret_cast<const char*>(data), size);
    try {
        const fetch::UrlParts parts = fetch::split_url(url);
        // Every part is a piece of the address as written.
        const std::size_t total = parts.scheme.size() + parts.authority.size() + parts.path.size() +
                                  parts.params.size() + parts.query.size() + parts.fragment.size();
        if (total > url.size()) __builtin_trap();
    } catch (const Error&) {
    }
    try {
        (void)fetch::is_image_url(url);
    } catch (const Error&) {
    }
    (void)fetch::detail::request_url(url);
    (void)fetch::detail::scheme_of(url);
    return 0;
}
