#include "fetch/detail/picture_type.h"
#include "core/text.h"

#include <cctype>
#include <utility>

namespace vantorix::fetch::detail {

std::string extension_for_content_type(const std::string& type) {
    static const std::pair<const char*, const char*> table[] = {
        {"jpeg", ".jpg"},  {"jpg", ".jpg"},   {"png", ".png"}, {"gif", ".gif"},
        {"webp", ".webp"}, {"tiff", ".tiff"}, {"bmp", ".bmp"},
    };
    for (const auto& [word, extension] : table)
        if (type.find(word) != std::string::npos) return extension;
    return ".jpg";
}

std::optional<std::string> extension_for_signature(const std::string& head) {
    static const std::pair<std::string, const char*> signatures[] = {
        {std::string("\xFF\xD8\xFF", 3), ".jpg"},
        {std::string("\x89PNG\r\n\x1A\n", 8), ".png"},
        {"GIF87a", ".gif"},
        {"GIF89a", ".gif"},
        {"RIFF", ".webp"},
        {"BM", ".bmp"},
    };
    for (const auto& [bytes, extension] : signatures)
        if (head.compare(0, bytes.size(), bytes) == 0 && head.size() >= bytes.size())
            return extension;
    return std::nullopt;
}

bool has_known_extension(const std::string& path) {
    std::string p = text::ascii_lower(path);
    for (const char* extension : {".jpg", ".jpeg", ".png", ".gif", ".webp", ".bmp", ".tiff"})
        if (text::ends_with(p, extension)) return true;
    return false;
}

}  // namespace vantorix::fetch::detail
