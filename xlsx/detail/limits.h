// Limits that keep a hostile or broken package from exhausting memory or time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vantorix::xlsx::detail {

// Bytes one part may inflate to when it is read as a stream (worksheets,
// shared strings).
inline constexpr std::uint64_t MAX_STREAMED_PART_BYTES = 2ull << 30;
// Past this many inflated bytes, a part may inflate to at most
// MAX_INFLATE_RATIO times its compressed size.
inline constexpr std::uint64_t BOMB_CHECK_BYTES = 64ull << 20;
inline constexpr std::uint64_t MAX_INFLATE_RATIO = 1000;
// Bytes one part may inflate to when it is read whole (workbook, styles,
// relationships, content types, drawings).
inline constexpr std::uint64_t MAX_WHOLE_PART_BYTES = 64ull << 20;
// The longest single tag or text run the XML reader accepts.
inline constexpr std::size_t MAX_XML_TOKEN_BYTES = 32u << 20;
// The deepest element nesting the XML reader accepts.
inline constexpr int MAX_XML_DEPTH = 256;
// Entries a package may hold.
inline constexpr std::uint64_t MAX_ZIP_ENTRIES = 200000;
// Cells that the hyperlinks of one sheet may cover in all.
inline constexpr std::uint64_t MAX_HYPERLINK_CELLS = 5000000;
// Bytes of a picture file handed to Sheet::add_picture.
inline constexpr std::uint64_t MAX_PICTURE_BYTES = 256ull << 20;

// Pixels of a picture converted to PNG for storing.
inline constexpr std::uint64_t MAX_CONVERTED_PIXELS = 100000000;

}  // namespace vantorix::xlsx::detail
