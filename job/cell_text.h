// Texts the job writes into cells.
#pragma once

#include <string>

namespace vantorix::job {

// The most characters a cell holds: 32767 UTF-16 code units.
inline constexpr std::size_t MAX_CELL_CHARS = 32767;

// `text` (UTF-8) as a cell can hold it: whole when it fits, else its longest
// beginning that does, cut between two characters.
std::string fit_cell_text(const std::string& text);

}  // namespace vantorix::job
