// The pictures a workbook stores: recognised by their bytes, converted to PNG
// by the caller's converter when spreadsheet programs may not show them, kept
// once per content.
#pragma once

#include <string>
#include <string_view>

#include "xlsx/sheet.h"

namespace vantorix::xlsx::detail {

struct Package;

// "png", "jpeg", "gif" or "bmp" when `bytes` begin like such a file; "" for
// anything else.
std::string stored_image_format(std::string_view bytes);

// Reads the picture file at `path`, converts it to PNG through `to_png` when
// its format is not one of the stored ones (the PNG goes into a new file of
// the package's private scratch folder), and returns the index of its entry
// in the package's media (an existing entry when the same bytes are already
// there). Throws vantorix::Error when the file cannot be read, or is not of a
// stored format and there is no `to_png`; passes on what `to_png` throws.
std::size_t add_media(Package& package, const std::string& path, const PngConverter& to_png);

// A hash of picture bytes (64-bit FNV-1a). Bytes read in pieces are hashed
// piece by piece, each piece starting from the hash of those before it.
constexpr unsigned long long CONTENT_HASH_START = 1469598103934665603ull;
unsigned long long content_hash(std::string_view bytes, unsigned long long h = CONTENT_HASH_START);

}  // namespace vantorix::xlsx::detail
