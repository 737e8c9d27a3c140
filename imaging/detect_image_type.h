// Recognising a picture file's real type by its first bytes, and giving the
// file the extension that matches it.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace vantorix::imaging {

// The file's current path and its recognised type: "JPEG", "PNG", "GIF",
// "WEBP" or "AVIF", or none when the first 16 bytes match none of them.
using DetectedType = std::pair<std::string, std::optional<std::string>>;

// Reads the first 16 bytes of `image_path`; when they show one of the five
// types and the extension is not that type's (".jpg", ".png", ".gif",
// ".webp", ".avif"), renames the file in its folder to carry it. Never
// throws: any failure is logged and gives (`image_path`, none). An existing
// file under the new name is never replaced; that rename fails instead.
DetectedType detect_image_type_and_fix_extension(const std::string& image_path);

}  // namespace vantorix::imaging
