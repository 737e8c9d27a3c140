#include "job/cell_text.h"

namespace vantorix::job {

std::string fit_cell_text(const std::string& text) {
    std::size_t units = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 1;  // ASCII, or a stray byte
        if (lead >= 0xF0)
            length = 4;
        else if (lead >= 0xE0)
            length = 3;
        else if (lead >= 0xC0)
            length = 2;
        // Characters beyond the basic plane take two UTF-16 units.
        const std::size_t width = length == 4 ? 2 : 1;
        if (units + width > MAX_CELL_CHARS) return text.substr(0, i);
        units += width;
        i += length;
    }
    return text;
}

}  // namespace vantorix::job
