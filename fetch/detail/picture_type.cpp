/*
 * Picks a picture's file extension by three separate routes: words within its content type, its
 * leading bytes, or the end of a path.
 */
#include "fetch/detail/picture_type.h"

#include <utility>

#include "core/text.h"

namespace vantorix::fetch::detail {

std::string extension_for_content_type(const std::string& type) {
    // The order decides when a type holds several words. The search is case-sensitive:
    // "image/x-png" gives ".png", but "image/PNG" falls through to ".jpg".
    static const std::pair<const char*, const char*> table[] = {
        {"jpeg", ".jpg"},  {"jpg", ".jpg"},   {"png", ".png"}, {"gif", ".gif"},
        {"webp", ".webp"}, {"tiff", ".tiff"}, {"bmp", ".bmp"},
    };
    for (const auto& [word, extension] : table)
        if (type.find(word) != std::string::npos) return extension;
    return ".jpg";
}

std::optional<std::string> extension_for_signature(const std::string& head) {
    using picture::Format;
    auto found =
        picture::identify(head, {Format::jpeg, Format::png, Format::gif, Format::webp, Format::bmp},
                          picture::Match::leading_marker);
    if (!found) return std::nullopt;
    return found->extension;
}

bool has_known_extension(const std::string& path) {
    // Only the very end counts: "/a.PNG" passes, "/a.png?w=1" does not.
    std::string p = text::ascii_lower(path);
    for (const char* extension : {".jpg", ".jpeg", ".png", ".gif", ".webp", ".bmp", ".tiff"})
        if (text::ends_with(p, extension)) return true;
    return false;
}

}  // namespace vantorix::fetch::detail
