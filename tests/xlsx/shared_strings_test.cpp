// The shared string table: every kind of item reads as its text, across the
// store's blocks, and a table that would take more memory than its budget is
// refused with the limit named.
#include <gtest/gtest.h>

#include "core/error.h"
#include "tests/xlsx/fixtures.h"
#include "xlsx/detail/shared_strings.h"
#include "xlsx/detail/zip_archive.h"
#include "xlsx/workbook.h"

namespace vantorix::xlsx {

using testing::fixture;

namespace {

// Runs of the big item in shared_strings.xlsx (make_structure_fixtures.py).
const std::size_t BIG_ITEM_RUN = 700000;
const int BULK_ITEMS = 20000;

std::string bulk_item(int index) {
    const std::string digits = std::to_string(index);
    std::string text = "item " + std::string(5 - digits.size(), '0') + digits + " ";
    for (int i = 0; i < index % 40; ++i) text += "长";
    return text;
}

}  // namespace

TEST(SharedStrings, EveryKindOfItemReadsAsItsText) {
    auto wb = Workbook::load(fixture("shared_strings.xlsx"));
    Sheet& sheet = wb.sheet("Strings");
    const std::vector<std::string> column_a = {
        "粗体 plain",                   // rich text: the runs joined
        "  padded  ",                   // xml:space="preserve"
        "a & b <c> \"d\"",              // entities
        "😀 𠀀 beyond",                  // beyond the BMP
        "x\x01y _x0041_ z\nnext line",  // _xHHHH_ escapes, a literal one, a line break
        "漢字",                         // the phonetic run left out
        "中文&'",                       // character references
        std::string(BIG_ITEM_RUN, 'a') + std::string(BIG_ITEM_RUN, 'b'),  // beyond a block
    };
    int rows = 0;
    auto cursor = sheet.rows();
    while (cursor.next()) {
        const Row& row = cursor.row();
        const int r = row.number();
        ++rows;
        if (r <= static_cast<int>(column_a.size())) {
            const CellValue& a = row.value(1);
            ASSERT_EQ(a.kind, CellValue::Kind::text) << "A" << r;
            EXPECT_TRUE(a.text == column_a[r - 1]) << "A" << r << ": " << a.text.substr(0, 80);
        }
        ASSERT_EQ(row.value(2), CellValue::of_text(bulk_item(r - 1))) << "B" << r;
    }
    EXPECT_EQ(rows, BULK_ITEMS);
}

TEST(SharedStrings, TableBeyondTheBudgetIsRefused) {
    // The store takes about 4.5 MB for this table (2.8 MB of text, in blocks
    // of a megabyte): more than a budget of 2 MB, less than one of 8 MB.
    detail::ZipArchive zip(fixture("shared_strings.xlsx"));
    const std::string part = "xl/sharedStrings.xml";
    {
        auto source = zip.open(part, 1ull << 30);
        detail::SharedStrings strings;
        try {
            strings.load(*source, part, 2ull << 20);
            ADD_FAILURE() << "a table larger than its budget loaded";
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find("共享字符串"), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("上限 2 MB"), std::string::npos) << e.what();
        }
    }
    auto source = zip.open(part, 1ull << 30);
    detail::SharedStrings strings;
    strings.load(*source, part, 8ull << 20);
    ASSERT_EQ(strings.size(), static_cast<std::size_t>(8 + BULK_ITEMS));
    std::string_view text;
    ASSERT_TRUE(strings.get(8 + BULK_ITEMS - 1, text));
    EXPECT_EQ(text, bulk_item(BULK_ITEMS - 1));
    EXPECT_FALSE(strings.get(8 + BULK_ITEMS, text));
    EXPECT_FALSE(strings.get(-1, text));
}

}  // namespace vantorix::xlsx
