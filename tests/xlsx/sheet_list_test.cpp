// A workbook's list of sheets may name a sheet with no part behind it (an
// old macro module whose part a converter dropped, say). Such an entry is
// passed over with a warning: the other sheets load, walk and save, and the
// saved list still holds every entry, with the active tab counted among all
// of them.
#include <gtest/gtest.h>

#include <regex>

#include "core/error.h"
#include "core/log.h"
#include "tests/support/log_capture.h"
#include "tests/xlsx/fixtures.h"
#include "xlsx/workbook.h"

namespace vantorix::xlsx {

using nlohmann::json;
using testing::fixture;
using testing::LogCapture;
using testing::read_back;
using testing::TempDir;
using testing::zip_entry;

namespace {

const std::vector<std::string> REAL_SHEETS = {"One", "Two", "Three"};

std::vector<std::string> listed_names(const std::string& workbook_xml) {
    std::vector<std::string> names;
    std::regex entry("<sheet [^>]*name=\"([^\"]*)\"");
    for (std::sregex_iterator it(workbook_xml.begin(), workbook_xml.end(), entry), end; it != end;
         ++it)
        names.push_back((*it)[1]);
    return names;
}

std::string with_active_tab(std::string workbook_xml, std::size_t tab) {
    return std::regex_replace(workbook_xml, std::regex("activeTab=\"[0-9]+\""),
                              "activeTab=\"" + std::to_string(tab) + "\"");
}

}  // namespace

TEST(SheetList, EntryWithoutPartIsPassedOver) {
    struct Case {
        const char* file;
        std::size_t module_entry;  // position of Module among the entries
        const char* warning;
        bool openpyxl_reads;  // openpyxl refuses an entry without relationship
    } cases[] = {
        {"module_no_rel_first.xlsx", 0, "工作表 Module 在工作簿中没有对应的关系 (rId99)，已跳过",
         false},
        {"module_no_part_first.xlsx", 0,
         "工作表 Module 的部件 xl/macrosheets/sheet1.xml 不在工作簿中，已跳过", true},
        {"module_no_rel_middle.xlsx", 1, "工作表 Module 在工作簿中没有对应的关系 (rId99)，已跳过",
         false},
        {"module_no_part_middle.xlsx", 1,
         "工作表 Module 的部件 xl/macrosheets/sheet1.xml 不在工作簿中，已跳过", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string in = fixture(c.file);
        const std::string loaded_xml = zip_entry(in, "xl/workbook.xml").data;
        std::vector<std::string> entries = REAL_SHEETS;
        entries.insert(entries.begin() + static_cast<long>(c.module_entry), "Module");
        ASSERT_EQ(listed_names(loaded_xml), entries);
        const std::size_t one_entry = c.module_entry == 0 ? 1 : 0;

        TempDir dir;
        const std::string same = (dir / "same.xlsx").u8string();
        const std::string out = (dir / "out.xlsx").u8string();
        {
            LogCapture log;
            auto wb = Workbook::load(in);
            EXPECT_EQ(log.messages(log::Level::Warning), std::vector<std::string>{c.warning});
            ASSERT_EQ(wb.sheet_titles(), REAL_SHEETS);
            EXPECT_EQ(wb.sheet_count(), 3u);
            EXPECT_EQ(wb.active_sheet(), 1u) << "the file opens on Two";
            EXPECT_THROW(wb.sheet("Module"), Error);
            for (std::size_t i = 0; i < REAL_SHEETS.size(); ++i) {
                Sheet& sheet = wb.sheet(i);
                EXPECT_EQ(&wb.sheet(REAL_SHEETS[i]), &sheet);
                auto cursor = sheet.rows();
                ASSERT_TRUE(cursor.next());
                EXPECT_EQ(cursor.row().value(1),
                          CellValue::of_text(sheet.title() == "One"   ? "one"
                                             : sheet.title() == "Two" ? "two"
                                                                      : "three"));
                EXPECT_EQ(cursor.row().value(2), CellValue::of_number(static_cast<double>(i + 1)));
            }

            // The tab it opens on, set again: the list is copied as it was.
            wb.set_active_sheet(1);
            wb.save(same);
            EXPECT_EQ(zip_entry(same, "xl/workbook.xml").data, loaded_xml);

            for (std::size_t i = 0; i < wb.sheet_count(); ++i)
                wb.sheet(i).set_view("A1", "A1", "A1");
            wb.set_active_sheet(0);
            wb.save(out);
        }

        // Every entry stays, in its place; the active tab is One's position
        // among all of them, and nothing else changes.
        const std::string saved_xml = zip_entry(out, "xl/workbook.xml").data;
        EXPECT_EQ(listed_names(saved_xml), entries);
        EXPECT_EQ(with_active_tab(saved_xml, 0), with_active_tab(loaded_xml, 0));
        EXPECT_NE(saved_xml.find("activeTab=\"" + std::to_string(one_entry) + "\""),
                  std::string::npos)
            << saved_xml;
        {
            LogCapture log;
            auto again = Workbook::load(out);
            EXPECT_EQ(again.sheet_titles(), REAL_SHEETS);
            EXPECT_EQ(again.active_sheet(), 0u);
            EXPECT_EQ(log.messages(log::Level::Warning), std::vector<std::string>{c.warning});
        }
        if (c.openpyxl_reads) {
            // openpyxl takes activeTab as a position among the sheets it
            // read, so its own active index says nothing here; the tab
            // selection in the sheets does.
            json book = read_back(out);
            ASSERT_EQ(book["sheets"].size(), 3u);
            for (std::size_t i = 0; i < REAL_SHEETS.size(); ++i) {
                const json& sheet = book["sheets"][i];
                EXPECT_EQ(sheet["title"], REAL_SHEETS[i]);
                EXPECT_EQ(sheet["cells"]["B1"], json::array({"number", i + 1}));
                EXPECT_EQ(sheet["view"]["tab_selected"].get<bool>(), i == 0) << REAL_SHEETS[i];
            }
        } else {
            for (int n = 1; n <= 3; ++n) {
                std::string xml =
                    zip_entry(out, "xl/worksheets/sheet" + std::to_string(n) + ".xml").data;
                EXPECT_EQ(xml.find("tabSelected=\"1\"") != std::string::npos, n == 1) << xml;
            }
        }
    }
}

TEST(SheetList, WorkbookWhoseOnlySheetHasNoPartLoadsWithoutSheets) {
    LogCapture log;
    auto wb = Workbook::load(fixture("bad_missing_sheet.xlsx"));
    EXPECT_EQ(wb.sheet_count(), 0u);
    EXPECT_TRUE(wb.sheet_titles().empty());
    EXPECT_EQ(
        log.messages(log::Level::Warning),
        std::vector<std::string>{"工作表 S 的部件 xl/worksheets/sheet1.xml 不在工作簿中，已跳过"});
    EXPECT_THROW(wb.set_active_sheet(0), Error);
}

}  // namespace vantorix::xlsx
