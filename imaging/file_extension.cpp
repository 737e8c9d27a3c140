/*
 * Both functions use the same split; only the extension is lowered here, so comparisons can ignore
 * its case.
 */
#include "imaging/file_extension.h"

#include "core/text.h"

namespace vantorix::imaging {

std::string current_extension(const std::string& path) {
    return text::ascii_lower(text::split_path_extension(path).second);
}

std::string without_extension(const std::string& path) {
    return text::split_path_extension(path).first;
}

}  // namespace vantorix::imaging
