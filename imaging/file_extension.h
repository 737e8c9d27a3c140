// The extension of a file name, as used to repair and to rename pictures.
#pragma once

#include <string>

namespace vantorix::imaging {

// The last component's text from its last dot to its end, dot included, with
// A-Z in lower case. Empty when the name has no dot or when every dot belongs
// to the run of dots that begins the name (".jpg" has no extension).
std::string current_extension(const std::string& path);

// `path` without its extension (the whole path when it has none).
std::string without_extension(const std::string& path);

}  // namespace vantorix::imaging
