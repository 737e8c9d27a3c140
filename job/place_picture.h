// Putting one picture into the workbook at its link cell.
#pragma once

#include <map>
#include <string>

#include "xlsx/sheet.h"

namespace vantorix::job {

// Widths this job set per column letters in the current sheet.
using ColumnWidths = std::map<std::string, double>;

struct Placement {
    long long display_width = 0;  // pixels
    long long width = 0;          // the picture's own size, pixels
    long long height = 0;
};

// Shows the picture at `image_path` at `cell`: `height` pixels high and as
// wide as its proportions give (cut toward zero); the row becomes
// height × 0.75 points high unless it is taller already; the column grows to
// display width ÷ 7 character units (at most 255, the format's widest) when
// that is more than both what this job set for it before in this sheet
// (`column_widths`) and the width it had in the workbook; no row or column
// is made smaller. The cell's value becomes the empty text. Throws when the picture cannot be read,
// has more pixels than imaging::MAX_IMAGE_PIXELS, would be shown wider than
// xlsx::Sheet::MAX_PICTURE_PX, or cannot be anchored; the sheet is then left
// as it was.
Placement place_picture(xlsx::Sheet& ws, const xlsx::Cell& cell, const std::string& image_path,
                        int height, ColumnWidths& column_widths);

}  // namespace vantorix::job
