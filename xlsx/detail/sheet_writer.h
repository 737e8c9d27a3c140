// Writes a worksheet part again with the sheet's edits applied, reading the
// original as a stream: bytes the edits do not touch are copied as they are.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "xlsx/detail/output_file.h"
#include "xlsx/detail/package.h"

namespace vantorix::xlsx::detail {

struct SheetRewrite {
    // Sets (true) or clears (false) the first view's tab selection.
    std::optional<bool> tab_selected;
    // When not empty, a <drawing> element with this relationship id is added.
    std::string drawing_rel_id;
};

void rewrite_sheet(const SheetData& sheet, const SheetRewrite& extra, OutputFile& out);

// The view and column edits, applied to the text of a whole <sheetViews> or
// <cols> element (exposed for tests).
std::string edit_sheet_views(const std::string& element, const std::optional<ViewEdit>& view,
                             std::optional<bool> tab_selected);
std::string edit_columns(const std::string& element, const std::map<int, double>& widths);

}  // namespace vantorix::xlsx::detail
