// Workbooks saved by LibreOffice (committed in data/), and, where LibreOffice
// is installed, how it shows a picture we anchored.
#include <gtest/gtest.h>

#include <cstdlib>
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

namespace {
std::string data_file(const std::string& name) {
    return std::string(XLSX_TEST_DIR) + "/data/" + name;
}
}  // namespace

TEST(LibreOfficeFile, ReadsValuesLinksAndHiddenRows) {
    auto wb = Workbook::load(data_file("libreoffice_values.xlsx"));
    EXPECT_EQ(wb.sheet_titles(), (std::vector<std::string>{"Data 1", "Second", "Empty"}));
    Sheet& s = wb.sheet(0);
    EXPECT_EQ(s.max_row(), 6);
    EXPECT_EQ(s.max_column(), 8);
    auto cursor = s.rows();
    ASSERT_TRUE(cursor.next());
    EXPECT_EQ(cursor.row().value(1), CellValue::of_text("text"));
    EXPECT_EQ(cursor.row().value(4), CellValue::of_formula("=TRUE()"));
    EXPECT_EQ(cursor.row().value(5).date_time.to_string(), "2024-01-31 08:30:00");
    ASSERT_TRUE(cursor.next());
    EXPECT_EQ(cursor.row().cell(2).hyperlink,
              std::optional<std::string>("https://example.com/b.jpg"));
    ASSERT_TRUE(cursor.next());
    EXPECT_TRUE(cursor.row().hidden()) << "hidden=\"true\"";
}

TEST(LibreOfficeFile, PictureAndChartSurviveAnEdit) {
    TempDir dir;
    std::string in = data_file("libreoffice_pictures.xlsx");
    std::string out = (dir / "out.xlsx").u8string();
    {
        auto wb = Workbook::load(in);
        Sheet& s = wb.sheet(0);
        s.add_picture(3, 2, fixture("red97.png"), 99, 100);
        s.set_row_height(3, 75);
        s.set_cell_text(2, 1, "");
        s.set_view("A1", "A1", "A1");
        wb.save(out);
    }
    for (const char* name : {"xl/media/image1.png", "xl/charts/chart1.xml", "xl/charts/chart2.xml"})
        EXPECT_EQ(zip_entry(in, name).raw, zip_entry(out, name).raw) << name;
    json s = read_back(out)["sheets"][0];
    EXPECT_EQ(s["images"].size(), 2u);
    EXPECT_EQ(s["charts"], 1);
    EXPECT_EQ(s["cells"]["A2"], json::array({"text", ""}));
}

// LibreOffice opens the edited file and shows the picture at the display
// size (to its 1/100 mm precision). Needs soffice; skipped without it.
TEST(LibreOfficeShows, PictureAtTheDisplaySize) {
    if (!testing::host_has_program("soffice")) GTEST_SKIP() << "soffice is not installed";
    TempDir dir;
    std::string edited = (dir / "edited.xlsx").u8string();
    {
        auto wb = Workbook::load(fixture("openpyxl_values.xlsx"));
        Sheet& s = wb.sheet(0);
        s.set_row_height(2, 75);
        s.set_column_width("B", 99.0 / 7);
        s.add_picture(2, 2, fixture("red97.png"), 99, 100);
        s.set_cell_text(2, 2, "");
        wb.save(edited);
    }
    auto r = testing::run_process(
        {"soffice", "--headless", "--norestore",
         "-env:UserInstallation=file://" + testing::host_path((dir / "profile").u8string()),
         "--convert-to", "xlsx", "--outdir", (dir / "lo").u8string(), edited},
        {}, 180);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::string drawing =
        zip_entry((dir / "lo" / "edited.xlsx").u8string(), "xl/drawings/drawing1.xml").data;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(drawing, m, std::regex("<a:ext cx=\"(\\d+)\" cy=\"(\\d+)\"")));
    // LibreOffice keeps sizes in 1/100 mm (360 EMU) and cuts to that step on
    // the way in and out: within two steps, less than a tenth of a pixel.
    EXPECT_NEAR(std::stod(m[1]), 99 * 9525, 720);
    EXPECT_NEAR(std::stod(m[2]), 100 * 9525, 720);
    EXPECT_NE(drawing.find(
                  "<xdr:from><xdr:col>1</xdr:col><xdr:colOff>0</xdr:colOff><xdr:row>1</xdr:row>"),
              std::string::npos)
        << drawing;
}

}  // namespace vantorix::xlsx
