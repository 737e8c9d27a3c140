// Edits and saving: what another reader finds in the saved file, what stays
// byte for byte, and how a failed save leaves things.
#include <gtest/gtest.h>

#include <regex>

#include "core/error.h"
#include "tests/xlsx/fixtures.h"
#include "xlsx/workbook.h"

namespace vantorix::xlsx {

using nlohmann::json;
using testing::fixture;
using testing::read_back;
using testing::TempDir;
using testing::zip_entry;
using testing::zip_names;

namespace {

// Cells come back from read_back as a pair of kind and value, and this builds the expected pair. A
// formula also has the kind "text", with its leading "=" as part of the string, so formulas are
// compared through this helper too.
json text(const std::string& t) {
    return json::array({"text", t});
}
json number(double n) {
    return json::array({"number", n});
}

// Finds the width range covering a 1-based column, both ends included, so columns 4 and 5 of a D:E
// range give the same entry. When no range covers it, the result is a null value, static so that
// the returned reference outlives the call. Looking up a key in that const null throws, so a
// missing column fails the test.
const json& column_at(const json& sheet, int column) {
    for (const auto& c : sheet["columns"])
        if (c["min"].get<int>() <= column && column <= c["max"].get<int>()) return c;
    static const json none;
    return none;
}

}  // namespace

TEST(Write, EditsReadBackInOpenpyxl) {
    TempDir dir;
    // The workbook lives in the inner block, so it is destroyed before the result is read and the
    // checks rest on the file alone.
    std::string out = (dir / "out.xlsx").u8string();
    {
        auto wb = Workbook::load(fixture("openpyxl_values.xlsx"));
        Sheet& s = wb.sheet(0);
        auto cursor = s.rows();
        while (cursor.next()) {
            const Row& row = cursor.row();
            // The edit falls on the row the cursor is standing on, and the walk then has to
            // continue to the end of the sheet undisturbed.
            if (row.number() == 2) s.set_cell_text(2, 2, "");  // a number with a link
        }
        s.set_cell_text(1, 1, "new & <text>");
        s.set_cell_text(4, 1, "still bold");
        // H6 already holds "far". These two edits put one new cell in front of it and one behind
        // it in the same row, and H6 must survive both.
        s.set_cell_text(6, 1, "before H6");
        s.set_cell_text(6, 12, "after H6");
        s.set_cell_text(10, 3, "new row");
        s.set_row_height(2, 75.0);
        // Row 20 is given a height and no cell, so the height alone has to be enough to get the
        // row written.
        s.set_row_height(20, 22.5);
        s.set_row_height(6, 30);
        // 100/7 has no short decimal form. It must come back as 14.285714285714286, which shows
        // that the width is not rounded to a few digits when written.
        s.set_column_width("B", 100.0 / 7);
        s.set_column_width("D", 19.0);
        wb.save(out);
    }
    json book = read_back(out);
    const json& s = book["sheets"][0];
    EXPECT_EQ(s["cells"]["A1"], text("new & <text>"));
    EXPECT_EQ(s["cells"]["B2"], text("")) << "the empty text is a real string cell";
    EXPECT_EQ(s["hyperlinks"]["B2"], "https://example.com/b.jpg") << "the link stays";
    EXPECT_EQ(s["cells"]["A6"], text("before H6"));
    EXPECT_EQ(s["cells"]["H6"], text("far"));
    EXPECT_EQ(s["cells"]["L6"], text("after H6"));
    EXPECT_EQ(s["cells"]["C10"], text("new row"));
    EXPECT_EQ(s["cells"]["B1"], number(42));
    EXPECT_EQ(s["cells"]["F1"], text("=SUM(B1:C1)"));
    EXPECT_EQ(s["cells"]["E1"], json::array({"datetime", "2024-01-31 08:30:00"}));
    EXPECT_EQ(s["row_heights"]["2"], 75.0);
    EXPECT_EQ(s["row_heights"]["6"], 30.0);
    EXPECT_EQ(s["row_heights"]["20"], 22.5);
    EXPECT_DOUBLE_EQ(column_at(s, 2)["width"].get<double>(), 14.285714285714286);
    EXPECT_EQ(column_at(s, 4)["width"], 19.0);
    EXPECT_EQ(book["sheets"][1]["cells"]["A1"], text("second sheet"));

    // Our own reader sees the same, and the cell kept its style index.
    auto again = Workbook::load(out);
    Sheet& s2 = again.sheet(0);
    EXPECT_EQ(s2.value(4, 1), CellValue::of_text("still bold"));
    // Only the presence of a style attribute on A4 is checked, not its number. Without the
    // attribute the replaced text would lose its bold.
    EXPECT_NE(zip_entry(out, "xl/worksheets/sheet1.xml").data.find("<c r=\"A4\" s=\""),
              std::string::npos);
    EXPECT_TRUE(s2.row_hidden(3));
}

// One cell of one sheet is edited, and the other entries must match the input in stored bytes,
// checksum and compression method. Comparing raw rather than data means that an entry unpacked and
// packed again would not pass just because its content is equal.
TEST(Write, UntouchedPartsAreCopiedRaw) {
    TempDir dir;
    std::string in = fixture("xlsxwriter_pictures.xlsx");
    std::string out = (dir / "out.xlsx").u8string();
    auto wb = Workbook::load(in);
    wb.sheet("Plain").set_cell_text(1, 1, "changed");
    wb.save(out);
    EXPECT_EQ(zip_names(out), zip_names(in)) << "same entries, same order";
    for (const auto& name : zip_names(in)) {
        auto a = zip_entry(in, name), b = zip_entry(out, name);
        // This is the part behind the sheet Plain, the one entry allowed to differ. The new text
        // therefore has to be stored in the sheet itself, since a changed shared string table
        // would fail the raw comparison below.
        if (name == "xl/worksheets/sheet2.xml") {
            EXPECT_NE(a.data, b.data);
            continue;
        }
        EXPECT_EQ(a.raw, b.raw) << name;
        EXPECT_EQ(a.crc, b.crc) << name;
        EXPECT_EQ(a.method, b.method) << name;
    }
}

TEST(Write, AViewAlreadyInPlaceChangesNoByte) {
    TempDir dir;
    std::string in = fixture("xlsxwriter_pictures.xlsx");
    std::string out = (dir / "out.xlsx").u8string();
    {
        auto wb = Workbook::load(in);
        // Chart sheets are skipped because set_view throws on them.
        for (std::size_t i = 0; i < wb.sheet_count(); ++i)
            if (wb.sheet(i).is_worksheet()) wb.sheet(i).set_view("A1", "A1", "A1");
        wb.set_active_sheet(0);
        wb.save(out);
    }
    for (const auto& name : zip_names(in))
        EXPECT_EQ(zip_entry(in, name).raw, zip_entry(out, name).raw) << name;
    EXPECT_EQ(read_back(out)["sheets"][0]["view"]["active_cell"], "A1");
}

TEST(Write, PrefixedSheetColumnSplitAndView) {
    TempDir dir;
    std::string out = (dir / "out.xlsx").u8string();
    {
        auto wb = Workbook::load(fixture("prefixed.xlsx"));
        Sheet& s = wb.sheet(0);
        // The two widths split one range in steps. Setting C turns A:E into A:B, C and D:E, then
        // setting A divides A:B into A and B. The pieces that were not set keep 12.5.
        s.set_column_width("C", 20);
        s.set_column_width("A", 7);
        s.set_cell_text(3, 2, "was 30");
        s.set_cell_text(7, 1, "");
        s.set_row_height(4, 15);
        s.set_view("A1", "A1", "A1");
        wb.save(out);
    }
    json book = read_back(out);
    const json& s = book["sheets"][0];
    // A1:E1 at 12.5 with outline level 1 becomes A, B, C, D:E.
    ASSERT_EQ(s["columns"].size(), 4u) << s["columns"].dump();
    EXPECT_EQ(column_at(s, 1)["width"], 7.0);
    EXPECT_EQ(column_at(s, 2)["width"], 12.5);
    EXPECT_EQ(column_at(s, 3)["width"], 20.0);
    EXPECT_EQ(column_at(s, 4)["min"], 4);
    EXPECT_EQ(column_at(s, 4)["max"], 5);
    // The outline level belongs to the original range, so each piece cut from it has to carry a
    // copy, the resized columns included.
    for (int c = 1; c <= 5; ++c) EXPECT_EQ(column_at(s, c)["outline"], 1) << c;
    EXPECT_EQ(s["cells"]["B3"], text("was 30"));
    EXPECT_EQ(s["cells"]["C2"], text("=B2*2+$B$1"));
    EXPECT_EQ(s["cells"]["A7"], text(""));
    EXPECT_EQ(s["hyperlinks"]["A7"], "https://example.com/range.png");
    EXPECT_EQ(s["row_heights"]["4"], 15.0);
    EXPECT_EQ(s["view"]["top_left"], "A1");
    EXPECT_EQ(s["view"]["active_cell"], "A1");
    EXPECT_EQ(s["view"]["sqref"], "A1");
    std::string xml = zip_entry(out, "xl/worksheets/sheet1.xml").data;
    EXPECT_EQ(xml.find("<c "), std::string::npos) << "new elements use the sheet's prefix";
    // The exact text fixes several things at once: the height is written as 15 without decimals,
    // it is marked as custom, and a row with a height but no cells is a single closed element.
    EXPECT_NE(xml.find("<x:row r=\"4\" ht=\"15\" customHeight=\"1\"/>"), std::string::npos);
}

// C1 holds the formula that C2 and C3 share. Once plain text replaces it, they have nothing left
// to refer to, so each must be saved with its own full formula. Relative references shift with the
// row, B2 in C2 becoming B3 in C3, while $B$1 stays fixed.
TEST(Write, ReplacingASharedFormulaMasterKeepsTheOtherFormulas) {
    TempDir dir;
    std::string out = (dir / "out.xlsx").u8string();
    {
        auto wb = Workbook::load(fixture("prefixed.xlsx"));
        wb.sheet(0).set_cell_text(1, 3, "no formula");
        wb.save(out);
    }
    // The sheet is copied out of the result, because the temporary that read_back returns is gone
    // at the end of this statement.
    json s = read_back(out)["sheets"][0];
    EXPECT_EQ(s["cells"]["C1"], text("no formula"));
    EXPECT_EQ(s["cells"]["C2"], text("=B2*2+$B$1"));
    EXPECT_EQ(s["cells"]["C3"], text("=B3*2+$B$1"));
    std::string xml = zip_entry(out, "xl/worksheets/sheet1.xml").data;
    EXPECT_EQ(xml.find("t=\"shared\""), std::string::npos) << xml;
    auto again = Workbook::load(out);
    EXPECT_EQ(again.sheet(0).value(3, 3), CellValue::of_formula("=B3*2+$B$1"));
}

TEST(Write, ActiveSheetAndViewsOnEverySheet) {
    TempDir dir;
    std::string out = (dir / "out.xlsx").u8string();
    {
        auto wb = Workbook::load(fixture("xlsxwriter_pictures.xlsx"));
        EXPECT_EQ(wb.active_sheet(), 0u);
        // The arguments are the top left cell, the active cell and the selected range. Three
        // different values are used so that a mix-up between them would show in the checks below.
        for (std::size_t i = 0; i < wb.sheet_count(); ++i)
            if (wb.sheet(i).is_worksheet()) wb.sheet(i).set_view("C3", "B2", "B2:C4");
        wb.set_active_sheet(1);
        // Indexes run from 0 to 2 here, so 3 is the first one out of range. The refused call must
        // leave sheet 1 active, as the saved file confirms.
        EXPECT_THROW(wb.set_active_sheet(3), Error);
        EXPECT_THROW(wb.sheet(2).set_view("A1", "A1", "A1"), Error) << "a chart sheet has no cells";
        // Rows count from 1, so A0 is no cell. The refused call must not alter the view set before
        // it: sheet 0 is still expected to open at C3 with B2 active.
        EXPECT_THROW(wb.sheet(0).set_view("A1", "A0", "A1"), Error);
        wb.save(out);
    }
    json book = read_back(out);
    EXPECT_EQ(book["active"], 1);
    // Making a sheet active also has to clear the mark on the one selected before. With two tabs
    // marked, Excel would open the sheets as a group.
    EXPECT_FALSE(book["sheets"][0]["view"]["tab_selected"].get<bool>());
    EXPECT_TRUE(book["sheets"][1]["view"]["tab_selected"].get<bool>());
    for (int i : {0, 1}) {
        EXPECT_EQ(book["sheets"][i]["view"]["top_left"], "C3");
        EXPECT_EQ(book["sheets"][i]["view"]["active_cell"], "B2");
        EXPECT_EQ(book["sheets"][i]["view"]["sqref"], "B2:C4");
    }
    EXPECT_EQ(Workbook::load(out).active_sheet(), 1u);
    EXPECT_EQ(zip_entry(out, "xl/chartsheets/sheet1.xml").data.find("tabSelected=\"1\""),
              std::string::npos);
}

TEST(Write, SheetWithoutViewGetsOne) {
    TempDir dir;
    std::string out = (dir / "out.xlsx").u8string();
    {
        auto wb = Workbook::load(fixture("no_refs.xlsx"));
        wb.sheet(0).set_view("A1", "A1", "A1");
        wb.sheet(0).set_cell_text(2, 2, "filled");
        wb.set_active_sheet(0);
        wb.save(out);
    }
    std::string xml = zip_entry(out, "xl/worksheets/sheet1.xml").data;
    // The searched text runs from the root element to sheetData without a gap, which fixes the
    // place of the new view. The format prescribes the order of a sheet's children, and sheetViews
    // has to come before sheetData.
    EXPECT_NE(
        xml.find("<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
                 "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
                 "<sheetViews><sheetView workbookViewId=\"0\" tabSelected=\"1\" topLeftCell=\"A1\">"
                 "<selection activeCell=\"A1\" sqref=\"A1\"/></sheetView></sheetViews><sheetData>"),
        std::string::npos)
        << xml;
    json book = read_back(out);
    EXPECT_EQ(book["sheets"][0]["cells"]["B2"], text("filled"));
    EXPECT_EQ(book["sheets"][0]["cells"]["C2"], number(3))
        << "cells after the new one keep their places";
    EXPECT_EQ(book["sheets"][0]["view"]["top_left"], "A1");
}

TEST(Write, SaveIsSafe) {
    TempDir dir;
    // Names outside ASCII go through u8path, since on Windows a plain narrow string would be read
    // in the system's code page rather than as UTF-8.
    std::string in = (dir / std::filesystem::u8path("输入 工作簿.xlsx")).u8string();
    std::filesystem::copy_file(fixture("openpyxl_values.xlsx"), std::filesystem::u8path(in));
    std::string before = testing::read_file(in);
    auto wb = Workbook::load(in);
    wb.sheet(0).set_cell_text(1, 1, "x");

    testing::write_file(dir / "file.txt", "a file");
    // A regular file stands where the path needs a folder, so the folders for the result cannot be
    // created and the save has to throw.
    EXPECT_THROW(wb.save((dir / "file.txt" / "sub" / "out.xlsx").u8string()), Error);
    EXPECT_EQ(wb.save(in), (dir / std::filesystem::u8path("输入 工作簿_2.xlsx")).u8string())
        << "the input is never overwritten";
    // The copy just saved is removed so that the count below covers only the input and file.txt.
    // Anything more would be a leftover of the failed save.
    std::filesystem::remove(dir / std::filesystem::u8path("输入 工作簿_2.xlsx"));
    std::size_t entries = 0;
    for (auto& e : std::filesystem::directory_iterator(dir.path())) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(entries, 2u) << "a failed save leaves nothing behind";

    std::string out = (dir / std::filesystem::u8path("结果.xlsx")).u8string();
    EXPECT_EQ(wb.save(out), out);
    wb.sheet(0).set_cell_text(1, 2, "y");
    out = wb.save(out);  // a second save includes later edits, under a new name
    EXPECT_EQ(out, (dir / std::filesystem::u8path("结果_2.xlsx")).u8string());
    EXPECT_EQ(testing::read_file(in), before) << "the input file never changes";
    json book = read_back(out);
    EXPECT_EQ(book["sheets"][0]["cells"]["A1"], text("x"));
    EXPECT_EQ(book["sheets"][0]["cells"]["B1"], text("y"));
    entries = 0;
    for (auto& e : std::filesystem::directory_iterator(dir.path())) {
        (void)e;
        ++entries;
    }
    // The four are the input, file.txt and the two results.
    EXPECT_EQ(entries, 4u) << "no temporary files stay";
}

TEST(Write, EditArgumentsAreChecked) {
    auto wb = Workbook::load(fixture("openpyxl_values.xlsx"));
    Sheet& s = wb.sheet(0);
    EXPECT_THROW(s.set_row_height(0, 10), Error);
    EXPECT_THROW(s.set_row_height(1, -1), Error);
    // NaN needs a check of its own, because a comparison such as height < 0 is false for it.
    EXPECT_THROW(s.set_row_height(1, std::nan("")), Error);
    // XFE is 24*676 + 6*26 + 5 = 16385, one past the last column XFD. The next line tries the same
    // column as a number.
    EXPECT_THROW(s.set_column_width("XFE", 10), Error);
    EXPECT_THROW(s.set_cell_text(1, 16385, "x"), Error);
    // A picture file is examined when it is added, so an unreadable or missing one is reported
    // here and not at the save.
    EXPECT_THROW(s.add_picture(1, 1, fixture("not_picture.png"), 10, 10), Error);
    EXPECT_THROW(s.add_picture(1, 1, fixture("missing.png"), 10, 10), Error);
}

TEST(Write, ASheetOutOfOrderIsSavedInOrder) {
    // Row 3 of the input is numbered 2: row 2 holds the cells read last.
    TempDir dir;
    const std::string out = (dir / "out.xlsx").u8string();
    {
        auto wb = Workbook::load(fixture("rows_duplicate.xlsx"));
        Sheet& s = wb.sheet(0);
        s.set_cell_text(2, 2, "edited");
        // No row is numbered 3 in the input, so this height needs a new row placed between 2 and
        // 4.
        s.set_row_height(3, 30);
        s.set_cell_text(4, 1, "");
        wb.save(out);
    }
    const std::string sheet = zip_entry(out, "xl/worksheets/sheet1.xml").data;
    std::vector<std::string> places;
    const std::regex place("<(row|c) r=\"([^\"]+)\"");
    // Collects row numbers and cell references in the order they stand in the file. The expected
    // list has 2 only once, so the two rows with that number must be merged, and the new row 3 has
    // no cells.
    for (std::sregex_iterator it(sheet.begin(), sheet.end(), place), end; it != end; ++it)
        places.push_back((*it)[2]);
    EXPECT_EQ(places,
              (std::vector<std::string>{"1", "A1", "B1", "2", "A2", "B2", "3", "4", "A4", "B4"}))
        << sheet;
    json s = read_back(out)["sheets"][0];
    EXPECT_EQ(s["cells"]["A2"], text("https://example.com/3.png"));
    EXPECT_EQ(s["cells"]["B2"], text("edited"));
    EXPECT_EQ(s["row_heights"]["3"], 30);
    EXPECT_EQ(s["cells"]["B4"], text("name 4"));
    EXPECT_EQ(s["cells"]["A4"], text(""));
}

}  // namespace vantorix::xlsx
