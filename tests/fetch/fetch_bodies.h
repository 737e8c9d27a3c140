// Bodies the fetch tests serve.
#pragma once

#include <zlib.h>

#include <stdexcept>
#include <string>

namespace vantorix::testing {

// `size` bytes that begin with a JPEG signature and vary after it.
inline std::string jpeg_body(size_t size = 30000) {
    std::string body("\xFF\xD8\xFF\xE0", 4);
    for (size_t i = body.size(); i < size; ++i) body += static_cast<char>((i * 7 + i / 251) & 0xFF);
    body.resize(size);
    return body;
}

inline const std::string PNG_SIGNATURE("\x89PNG\r\n\x1A\n", 8);

// `data` compressed as a gzip member (gzip = true) or a zlib stream, the
// form HTTP calls "deflate".
inline std::string compress(const std::string& data, bool gzip) {
    z_stream z{};
    if (deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, gzip ? 31 : 15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    std::string out(deflateBound(&z, data.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

}  // namespace vantorix::testing
