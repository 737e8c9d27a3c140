// Reading workbooks from several producers: sheets, bounds, values,
// hyperlinks and hidden rows, through the streaming walk.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/error.h"
#include "tests/xlsx/fixtures.h"
#include "xlsx/workbook.h"

namespace vantorix::xlsx {

using testing::fixture;

namespace {

// Every row of a walk: its number, hidden flag and the cells that exist.
std::vector<Row> walk(Sheet& sheet) {
    // Collects the rows so that tests can look at them in any order after the cursor is gone. The
    // index is the position in the walk; it equals number() - 1 because the walk starts at row 1
    // and leaves no gaps, which some tests check.
    std::vector<Row> rows;
    auto cursor = sheet.rows();
    while (cursor.next()) rows.push_back(cursor.row());
    return rows;
}

// Parts of the time left out are zero, so at(2023, 3, 15) is midnight, as a cell with a plain date
// is expected to read.
DateTime at(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
    DateTime t;
    t.year = y, t.month = mo, t.day = d, t.hour = h, t.minute = mi, t.second = s;
    return t;
}

}  // namespace

TEST(Read, OpenpyxlWorkbook) {
    auto wb = Workbook::load(fixture("openpyxl_values.xlsx"));
    EXPECT_EQ(wb.sheet_titles(), (std::vector<std::string>{"Data 1", "Second", "Empty"}));
    EXPECT_EQ(wb.active_sheet(), 0u);
    Sheet& s = wb.sheet("Data 1");
    EXPECT_TRUE(s.is_worksheet());
    EXPECT_EQ(s.max_row(), 6);
    EXPECT_EQ(s.max_column(), 8);

    auto rows = walk(s);
    ASSERT_EQ(rows.size(), 6u);
    // The walk must number the rows 1 to 6 without a gap, even though row 5 has no element in the
    // file.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(rows[i].number(), i + 1);
    const Row& r1 = rows[0];
    EXPECT_EQ(r1.value(1), CellValue::of_text("text"));
    EXPECT_EQ(r1.value(2), CellValue::of_number(42));
    EXPECT_EQ(r1.value(3), CellValue::of_number(2.5));
    EXPECT_EQ(r1.value(4), CellValue::of_boolean(true));
    EXPECT_EQ(r1.value(5), CellValue::of_date_time(at(2024, 1, 31, 8, 30)));
    EXPECT_EQ(r1.value(6), CellValue::of_formula("=SUM(B1:C1)"));
    EXPECT_TRUE(r1.value(7).is_empty());
    // Column 20 lies beyond the sheet's last column, 8. Asking for it is allowed and gives a cell
    // that still knows its place: the 20th letter is T.
    EXPECT_EQ(r1.cell(20).reference(), "T1");

    Cell b2 = rows[1].cell(2);
    EXPECT_EQ(b2.value, CellValue::of_number(7));
    EXPECT_EQ(b2.hyperlink, std::optional<std::string>("https://example.com/b.jpg"));
    EXPECT_EQ(rows[1].cell(3).hyperlink, std::nullopt) << "an internal link has no target";
    EXPECT_EQ(rows[1].cell(1).hyperlink, std::nullopt);

    EXPECT_FALSE(rows[1].hidden());
    EXPECT_TRUE(rows[2].hidden());
    EXPECT_TRUE(s.row_hidden(3));
    EXPECT_FALSE(s.row_hidden(4));
    EXPECT_TRUE(rows[4].cells().empty()) << "row 5 has no element and is visited empty";

    Sheet& empty = wb.sheet(2);
    // A worksheet without cells counts as one row by one column, and its walk visits that one row.
    // A chart sheet differs: it has 0 rows and refuses to be walked.
    EXPECT_EQ(empty.max_row(), 1);
    EXPECT_EQ(empty.max_column(), 1);
    EXPECT_EQ(walk(empty).size(), 1u);
    EXPECT_THROW(wb.sheet("missing"), Error);
    // The workbook has three sheets, so index 3 is the first one past the end. An unknown title
    // and a bad index fail in the same way, with an Error.
    EXPECT_THROW(wb.sheet(3), Error);
}

TEST(Read, ValueOfAnotherCellDuringTheWalk) {
    auto wb = Workbook::load(fixture("openpyxl_values.xlsx"));
    Sheet& s = wb.sheet(0);
    auto cursor = s.rows();
    ASSERT_TRUE(cursor.next());
    // The cursor now stands on row 2. What follows reads and edits cells through the sheet while
    // the walk is under way, and neither may move the cursor.
    ASSERT_TRUE(cursor.next());
    EXPECT_EQ(s.value(2, 1), CellValue::of_text("http://example.com/a.png"));
    s.set_cell_text(2, 1, "");
    EXPECT_EQ(s.value(2, 1), CellValue::of_text("")) << "an edit is seen at once";
    // The row the cursor already holds must show the edit as well, not the text it had when the
    // walk reached it.
    EXPECT_EQ(cursor.row().value(1), CellValue::of_text(""));
    EXPECT_EQ(s.value(6, 8), CellValue::of_text("far")) << "another row costs a pass but works";
    // Column 9 is past the last column and row 100 past the last row. Both read as empty cells and
    // raise no error.
    EXPECT_TRUE(s.value(6, 9).is_empty());
    EXPECT_TRUE(s.value(100, 1).is_empty());
    ASSERT_TRUE(cursor.next());
    EXPECT_EQ(cursor.row().number(), 3) << "the walk goes on where it was";
    EXPECT_EQ(cursor.row().value(1), CellValue::of_text("hidden row"));
}

TEST(Read, XlsxwriterWorkbookWithSharedStringsDatesAndChartSheet) {
    auto wb = Workbook::load(fixture("xlsxwriter_pictures.xlsx"));
    EXPECT_EQ(wb.sheet_titles(), (std::vector<std::string>{"Pictures", "Plain", "Chart Only"}));
    Sheet& chart = wb.sheet("Chart Only");
    EXPECT_EQ(chart.kind(), SheetKind::chartsheet);
    EXPECT_EQ(chart.max_row(), 0);
    // A chart sheet has no cells, so asking for a walk is an error and not a walk without rows.
    EXPECT_THROW(chart.rows(), Error);

    Sheet& s = wb.sheet(0);
    auto rows = walk(s);
    ASSERT_EQ(rows.size(), 7u);
    EXPECT_EQ(rows[0].value(1), CellValue::of_text("name"));
    // The text of a cell formatted in several runs is read as one string, with the formatting left
    // out.
    EXPECT_EQ(rows[0].value(2), CellValue::of_text("rich text"));
    EXPECT_EQ(rows[0].value(3), CellValue::of_date_time(at(2023, 5, 6, 7, 8, 9)));
    EXPECT_EQ(rows[0].value(4), CellValue::of_date_time(at(2023, 3, 15)))
        << "East Asian built-in format 31";
    EXPECT_EQ(rows[4].value(1), CellValue::of_formula("=A3*A4"));
    EXPECT_TRUE(rows[6].hidden());
}

TEST(Read, PrefixedNamespaceSharedFormulasAndRangeLinks) {
    auto wb = Workbook::load(fixture("prefixed.xlsx"));
    Sheet& s = wb.sheet(0);
    EXPECT_EQ(s.max_row(), 8) << "the range link A7:B8 makes cells";
    EXPECT_EQ(s.max_column(), 6);
    auto rows = walk(s);
    ASSERT_EQ(rows.size(), 8u);
    EXPECT_EQ(rows[0].value(1), CellValue::of_text("shared"));
    EXPECT_EQ(rows[0].value(3), CellValue::of_formula("=B1*2+$B$1"));
    // A shared formula moves with the cell that uses it: one row down, the relative B1 becomes B2
    // while the absolute $B$1 stays. C3 moves by two rows and gives B3.
    EXPECT_EQ(rows[1].value(3), CellValue::of_formula("=B2*2+$B$1"));
    EXPECT_EQ(rows[2].value(3), CellValue::of_formula("=B3*2+$B$1"));
    EXPECT_TRUE(rows[1].hidden());
    EXPECT_EQ(rows[2].value(4), CellValue::of_text("inline & text"));
    EXPECT_EQ(rows[2].value(5), CellValue::of_error("#N/A"));
    EXPECT_EQ(rows[2].value(6), CellValue::of_boolean(false));
    EXPECT_EQ(rows[4].value(1), CellValue::of_text("rich runs")) << "phonetic runs are left out";
    // A link over a range belongs to each of its four cells, A7, B7, A8 and B8. They hold no
    // value, yet they exist in the walk because they carry the link.
    for (int r : {7, 8})
        for (int c : {1, 2}) {
            Cell cell = rows[r - 1].cell(c);
            EXPECT_EQ(cell.hyperlink, std::optional<std::string>("https://example.com/range.png"));
            EXPECT_TRUE(cell.value.is_empty());
        }
    // Only cells that exist are listed: two in row 7, although the sheet is six columns wide.
    EXPECT_EQ(rows[6].cells().size(), 2u);
    EXPECT_EQ(rows[0].cell(4).hyperlink, std::nullopt) << "a location-only link has no target";
}

TEST(Read, RowsAndCellsWithoutReferences) {
    auto wb = Workbook::load(fixture("no_refs.xlsx"));
    Sheet& s = wb.sheet(0);
    EXPECT_EQ(s.max_row(), 2);
    EXPECT_EQ(s.max_column(), 3);
    auto rows = walk(s);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].value(2), CellValue::of_text("b1"));
    EXPECT_EQ(rows[1].value(1), CellValue::of_number(1));
    EXPECT_TRUE(rows[1].value(2).is_empty());
    // Column 2 of this row is empty, and the value after it must still land in column 3, not slide
    // left into the gap.
    EXPECT_EQ(rows[1].value(3), CellValue::of_number(3));
}

TEST(Read, EveryCellOfASheetLongerThanTheReadBuffer) {
    // Cells whose type attribute was read just before the buffer refilled
    // must keep their type: a lost type turns a text into an empty cell.
    auto wb = Workbook::load(fixture("long_sheet.xlsx"));
    auto cursor = wb.sheet(0).rows();
    int rows = 0;
    while (cursor.next()) {
        const Row& row = cursor.row();
        ++rows;
        const int r = row.number();
        // The padding varies from 0 to 60 characters, 50 in row 1 and 39 in row 2. Rows of
        // changing length make the buffer's edge fall at many different places within a cell. At
        // 30000 rows the product is about 237 million, which fits an int.
        const std::string pad(static_cast<std::size_t>((r * 7919) % 61), 'x');
        // ASSERT ends the test at the first wrong cell; with EXPECT, one misread could print
        // thousands of failures.
        ASSERT_EQ(row.value(1), CellValue::of_text("行" + std::to_string(r) + pad)) << r;
        // Fifty shared texts come round again and again, so row 50 reads as number 0 and row 51 as
        // number 1.
        ASSERT_EQ(row.value(2), CellValue::of_text("共享" + std::to_string(r % 50))) << r;
        ASSERT_EQ(row.value(3), CellValue::of_number(r)) << r;
    }
    EXPECT_EQ(rows, 30000);
}

TEST(Read, StrictWorkbook) {
    auto wb = Workbook::load(fixture("strict.xlsx"));
    EXPECT_EQ(wb.sheet_titles(), (std::vector<std::string>{"Links", "Pictures"}));
    auto rows = walk(wb.sheet("Links"));
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].value(3), CellValue::of_formula("=1+2"));
    EXPECT_EQ(rows[0].value(4), CellValue::of_date_time(at(2024, 1, 31, 8, 30)));
    EXPECT_EQ(rows[1].value(1), CellValue::of_text("https://example.com/a.png"));
    EXPECT_EQ(rows[2].value(2), CellValue::of_number(42));
    // The cell has both a number and a link. Finding the link's target takes the sheet's
    // relationships, so those must be understood in the strict form too.
    EXPECT_EQ(rows[2].cell(2).hyperlink, std::optional<std::string>("https://example.com/b.png"));
}

TEST(Read, RowsAndCellsOutOfOrderAreWalkedInOrder) {
    // Each fixture is the same four link rows (A: link r, B: name r) with its
    // row elements or cells reordered, repeated or left unnumbered.
    struct Case {
        const char* file;
        // Per row 1..4: the link and name numbers it reads as (0: empty).
        int reads_as[4];
        // Row numbers, counted from 1, that must read as hidden; a row not listed must read as
        // visible.
        std::vector<int> hidden;
    } cases[] = {
        {"rows_swapped.xlsx", {1, 2, 3, 4}, {}},
        {"rows_descending.xlsx", {1, 2, 3, 4}, {}},
        {"cells_swapped.xlsx", {1, 2, 3, 4}, {}},
        {"cells_duplicate.xlsx", {1, 2, 3, 4}, {}},
        {"rows_partly_numbered.xlsx", {1, 2, 3, 4}, {}},
        // Row 3 renumbered 2: row 2 holds both, the later cells winning.
        {"rows_duplicate.xlsx", {1, 3, 0, 4}, {}},
        // Rows 2 and 3 twice, with differing hidden flags: the first
        // occurrence decides.
        {"rows_repeated_hidden.xlsx", {1, 2, 3, 4}, {2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        auto wb = Workbook::load(fixture(c.file));
        Sheet& s = wb.sheet(0);
        EXPECT_EQ(s.max_row(), 4);
        EXPECT_EQ(s.max_column(), 2);
        auto rows = walk(s);
        // Repeated row elements are merged into one visit, and a number that no element has is
        // still visited, so each fixture gives exactly four rows.
        ASSERT_EQ(rows.size(), 4u);
        for (int r = 1; r <= 4; ++r) {
            const Row& row = rows[r - 1];
            // The table counts from 0 and rows from 1. In rows_duplicate.xlsx row 2 has n = 3, so
            // it must read as link 3 and name 3, while row 3 has n = 0 and must be there without
            // cells.
            const int n = c.reads_as[r - 1];
            const CellValue link =
                n ? CellValue::of_text("https://example.com/" + std::to_string(n) + ".png")
                  : CellValue();
            const CellValue name =
                n ? CellValue::of_text("name " + std::to_string(n)) : CellValue();
            EXPECT_EQ(row.number(), r);
            EXPECT_EQ(row.value(1), link) << r;
            EXPECT_EQ(row.value(2), name) << r;
            EXPECT_EQ(row.cells().size(), n ? 2u : 0u) << r;
            const bool hidden = std::find(c.hidden.begin(), c.hidden.end(), r) != c.hidden.end();
            EXPECT_EQ(row.hidden(), hidden) << r;
            // row_hidden and value look a row up without the walk. They must settle repeated and
            // misplaced rows as the walk does, or the answer would depend on how a caller asks.
            EXPECT_EQ(s.row_hidden(r), hidden) << r;
            EXPECT_EQ(s.value(r, 1), link) << r;
        }
    }
}

}  // namespace vantorix::xlsx
