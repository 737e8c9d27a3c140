// Telling a picture's extension from its announced type or its first bytes.
#pragma once

#include <optional>
#include <string>

#include "core/picture_signature.h"

namespace vantorix::fetch::detail {

// How many leading bytes the signature test looks at.
inline constexpr size_t SIGNATURE_BYTES = picture::SIGNATURE_BYTES;

// The extension for a picture Content-Type (already lower-cased): the first
// of jpeg/jpg, png, gif, webp, tiff, bmp that it contains, else ".jpg".
std::string extension_for_content_type(const std::string& lower_content_type);

// The extension of the JPEG, PNG, GIF, WebP or BMP file that `head` begins,
// if any. WebP and BMP go by their first marker alone: any "RIFF" file is
// taken for WebP, any "BM" file for BMP.
std::optional<std::string> extension_for_signature(const std::string& head);

// True when `path` ends, in any case, in .jpg .jpeg .png .gif .webp .bmp .tiff.
bool has_known_extension(const std::string& path);

}  // namespace vantorix::fetch::detail
