// The pass over a worksheet at load: bounds, hidden rows, hyperlinks,
// drawing and tab selection, without reading values.
#pragma once

#include "xlsx/detail/package.h"

namespace vantorix::xlsx::detail {

// Fills the load-time fields of `sheet` from its part. A part whose rows, or
// the cells of a row, are not in ascending order or repeat a number marks
// the sheet unordered; a row met again is hidden or not as its first
// occurrence says. Throws vantorix::Error for a broken part.
void scan_sheet(const ZipArchive& zip, SheetData& sheet);

// Parses a range such as "B2", "B2:C4" or "$B$2:$C$4"; false when it is none.
bool parse_range(std::string_view text, HyperlinkRange& out);

}  // namespace vantorix::xlsx::detail
