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
// Memory the shared string table may take in all: this many bytes for each
// byte of the workbook file, and at least MIN_SHARED_STRINGS_BYTES. The
// store takes an item's text and about one and a half bytes beside it, so
// ordinary tables take a few times their file's size at most; texts that
// repeat a long beginning from item to item (addresses that differ in a
// number) pack up to about 20 times, which the floor admits up to 512 MB. A
// table packed close to MAX_INFLATE_RATIO would take hundreds of times the
// file's size, and is refused.
inline constexpr std::uint64_t SHARED_STRINGS_PER_FILE_BYTE = 16;
inline constexpr std::uint64_t MIN_SHARED_STRINGS_BYTES = 512ull << 20;
inline constexpr std::uint64_t shared_strings_budget(std::uint64_t file_bytes) {
    return file_bytes > MIN_SHARED_STRINGS_BYTES / SHARED_STRINGS_PER_FILE_BYTE
               ? file_bytes * SHARED_STRINGS_PER_FILE_BYTE
               : MIN_SHARED_STRINGS_BYTES;
}
// Bytes of a picture file handed to Sheet::add_picture.
inline constexpr std::uint64_t MAX_PICTURE_BYTES = 256ull << 20;

}  // namespace vantorix::xlsx::detail
