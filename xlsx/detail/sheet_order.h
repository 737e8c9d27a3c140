// A worksheet whose rows, or the cells of a row, do not come in ascending
// order or repeat a number: its sheetData put in the order spreadsheet
// programs read it in, so the reader and the writer can go through it once
// from start to end. Such a sheet is held in memory whole; sheets in order
// are never read this way.
#pragma once

#include <cstdint>
#include <string>

#include "xlsx/detail/package.h"
#include "xlsx/detail/xml_scanner.h"

namespace vantorix::xlsx::detail {

// Reads the sheetData element whose start tag (not self-closing) `x` stands
// on, up to its end tag, and returns it again with its rows in ascending
// order and the cells of each row in ascending order, every row and cell
// carrying its number (r). A row number met again adds its cells to the row
// and keeps the attributes of its first occurrence (height, hidden flag);
// a cell met again replaces the earlier one. That is how LibreOffice reads
// such a sheet. Throws vantorix::Error naming `title` when the rows held
// and their sorted copy would take more than `budget` bytes.
std::string sorted_sheet_data(XmlScanner& x, const std::string& title, std::uint64_t budget);

// The worksheet part of `sheet` (one marked unordered at load) as a document
// that holds its root element and its sorted sheetData alone: what a walk
// reads.
std::string sorted_sheet_document(const SheetData& sheet);

// The most bytes an unordered sheet of the package may take while it is
// held: the memory the package's shared strings may take.
std::uint64_t unordered_sheet_budget(const Package& package);

}  // namespace vantorix::xlsx::detail
