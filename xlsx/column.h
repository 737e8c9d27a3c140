// Column letters, column numbers and cell references (A1 notation).
#pragma once

#include <string>
#include <string_view>

namespace vantorix::xlsx {

// The highest column and row a worksheet can hold (XFD and 1,048,576).
inline constexpr int MAX_COLUMN = 16384;
inline constexpr int MAX_ROW = 1048576;

// The letters of column `column`: 1 gives "A", 27 gives "AA", 16384 gives
// "XFD". Throws vantorix::Error outside 1..MAX_COLUMN.
std::string column_letters(int column);

// The number of the column named by `letters` ("A" is 1, "AB" is 28); upper
// or lower case. Throws vantorix::Error for an empty text, a character that is
// not a letter, or letters beyond "XFD".
int column_number(const std::string& letters);

// A cell's place on a sheet, 1-based.
struct CellPosition {
    int row = 0;
    int column = 0;
    bool operator==(const CellPosition& o) const { return row == o.row && column == o.column; }
    bool operator!=(const CellPosition& o) const { return !(*this == o); }
};

// The column number of a cell reference such as "B2" or "$B$2", without
// checking the row part; 0 when it does not begin with column letters.
int reference_column(std::string_view reference);

// "B2" for row 2, column 2. Throws vantorix::Error outside the sheet.
std::string cell_reference(int row, int column);

// The place named by a reference such as "B2" or "$B$2". Throws
// vantorix::Error for anything else or a place outside the sheet.
CellPosition parse_cell_reference(const std::string& reference);

}  // namespace vantorix::xlsx
