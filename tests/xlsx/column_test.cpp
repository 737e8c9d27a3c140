/*
 * Checks the conversions between column numbers, column letters and cell references in both
 * directions, and that malformed input or a position beyond the sheet throws Error.
 */
#include <gtest/gtest.h>

#include "core/error.h"
#include "xlsx/column.h"

namespace vantorix::xlsx {

TEST(Columns, LettersAndNumbersRoundTrip) {
    // Letters count from 1 with no zero digit: AB is 1*26+2 = 28, and ZZ is 26*26+26 = 702, so 703
    // needs a third letter.
    const std::pair<int, const char*> cases[] = {{1, "A"},    {26, "Z"},    {27, "AA"},
                                                 {28, "AB"},  {52, "AZ"},   {53, "BA"},
                                                 {702, "ZZ"}, {703, "AAA"}, {16384, "XFD"}};
    for (const auto& [number, letters] : cases) {
        EXPECT_EQ(column_letters(number), letters);
        EXPECT_EQ(column_number(letters), number);
    }
    EXPECT_EQ(column_number("ab"), 28);
}

TEST(Columns, OutsideTheSheetIsAnError) {
    EXPECT_THROW(column_letters(0), Error);
    EXPECT_THROW(column_letters(16385), Error);
    for (const char* bad : {"", "XFE", "AAAA", "A1", "A B", "中"})
        EXPECT_THROW(column_number(bad), Error) << bad;
}

TEST(Columns, CellReferences) {
    // The row comes before the column here, the reverse of the written form.
    EXPECT_EQ(cell_reference(2, 2), "B2");
    EXPECT_EQ(cell_reference(1048576, 16384), "XFD1048576");
    EXPECT_EQ(parse_cell_reference("$AB$12"), (CellPosition{12, 28}));
    EXPECT_EQ(parse_cell_reference("c3"), (CellPosition{3, 3}));
    // XFE1 and A1048577 lie one past the last column and row.
    for (const char* bad : {"", "A", "1", "A0", "A01", "XFE1", "A1048577", "A1:B2", "A1 "})
        EXPECT_THROW(parse_cell_reference(bad), Error) << bad;
    EXPECT_THROW(cell_reference(0, 1), Error);
}

}  // namespace vantorix::xlsx
