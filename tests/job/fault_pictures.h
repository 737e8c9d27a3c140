// Picture bodies for the fault run: whole pictures of every format, the
// same pictures cut short or scrambled, and a huge PNG that is tiny on disk.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <stdexcept>
#include <string>

#include "tests/imaging/fixtures.h"
#include "tests/support/temp_dir.h"

namespace vantorix::testing {

// A w × h gradient written by the libvips saver `saver` (see save()), as
// bytes.
inline std::string picture_bytes(const std::string& saver, int w, int h) {
    TempDir scratch;
    const std::string path = make_picture(scratch / "p", w, h, saver);
    return read_file(path);
}

// The first half of `bytes`.
inline std::string truncated(const std::string& bytes) {
    return bytes.substr(0, bytes.size() / 2);
}

// `bytes` with everything after its first third scrambled, so that the
// header still names the format but the data behind it is garbage.
inline std::string scrambled(std::string bytes) {
    for (size_t i = bytes.size() / 3; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(bytes[i] ^ (0xA5 + i * 31));
    return bytes;
}

namespace detail {

inline void put_u32(std::string& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
}

inline void put_chunk(std::string& out, const char* type, const std::string& data) {
    put_u32(out, static_cast<std::uint32_t>(data.size()));
    std::string body = std::string(type, 4) + data;
    out += body;
    put_u32(out, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                                                  static_cast<uInt>(body.size()))));
}

}  // namespace detail

// An all-black 1-bit greyscale PNG of `width` × `height` pixels: a valid
// picture far past any pixel limit, yet only about a thousandth of its
// packed pixel data on disk.
inline std::string black_png(std::uint32_t width, std::uint32_t height) {
    std::string out("\x89PNG\r\n\x1A\n", 8);
    std::string ihdr;
    detail::put_u32(ihdr, width);
    detail::put_u32(ihdr, height);
    ihdr +=
        std::string("\x01\x00\x00\x00\x00", 5);  // depth 1, grey, deflate, no filter, no interlace
    detail::put_chunk(out, "IHDR", ihdr);

    z_stream z{};
    if (deflateInit(&z, Z_BEST_COMPRESSION) != Z_OK) throw std::runtime_error("deflateInit");
    const std::string row(1 + (width + 7) / 8, '\0');  // filter byte, then the packed pixels
    std::string idat;
    char buffer[1 << 16];
    for (std::uint32_t y = 0; y < height; ++y) {
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(row.data()));
        z.avail_in = static_cast<uInt>(row.size());
        const int flush = y + 1 == height ? Z_FINISH : Z_NO_FLUSH;
        do {
            z.next_out = reinterpret_cast<Bytef*>(buffer);
            z.avail_out = sizeof buffer;
            deflate(&z, flush);
            idat.append(buffer, sizeof buffer - z.avail_out);
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    detail::put_chunk(out, "IDAT", idat);
    detail::put_chunk(out, "IEND", "");
    return out;
}

}  // namespace vantorix::testing
