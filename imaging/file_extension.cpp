#include "imaging/file_extension.h"

#include <cctype>

namespace vantorix::imaging {

namespace {

// Index in `path` of the dot that starts the extension, or npos.
std::string::size_type extension_dot(const std::string& path) {
    std::string::size_type name_start = path.find_last_of('/');
#ifdef _WIN32
    std::string::size_type back = path.find_last_of('\\');
    if (back != std::string::npos && (name_start == std::string::npos || back > name_start))
        name_start = back;
#endif
    name_start = name_start == std::string::npos ? 0 : name_start + 1;
    std::string::size_type dot = path.find_last_of('.');
    if (dot == std::string::npos || dot < name_start) return std::string::npos;
    // Dots that lead the name do not start an extension.
    std::string::size_type first_other = path.find_first_not_of('.', name_start);
    if (first_other == std::string::npos || dot < first_other) return std::string::npos;
    return dot;
}

}  // namespace

std::string current_extension(const std::string& path) {
    std::string::size_type dot = extension_dot(path);
    if (dot == std::string::npos) return std::string();
    std::string ext = path.substr(dot);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

std::string without_extension(const std::string& path) {
    std::string::size_type dot = extension_dot(path);
    return dot == std::string::npos ? path : path.substr(0, dot);
}

}  // namespace vantorix::imaging
