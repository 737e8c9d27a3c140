/*
 * Places pictures into workbook cells and checks the outcome through the returned sizes, the log
 * lines and the saved file read back as JSON. The usual path is to build an input workbook, load
 * it, walk to a cell, call place_picture with a target height in pixels, save under a second name
 * and read that back. The ColumnWidths map is handed from call to call so that later pictures on a
 * sheet see the width already reached; another sheet needs a fresh map. Tests of refused pictures
 * also check that the sheet was not changed before the exception.
 */
#include <gtest/gtest.h>

#include <map>

#include "imaging/compress_image.h"
#include "job/place_picture.h"
#include "tests/job/fault_pictures.h"
#include "tests/job/workbook_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/process.h"

using namespace vantorix;
namespace vt = vantorix::testing;
using vantorix::testing::TempDir;
using json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

// A workbook with two sheets, each holding a link in B2..B4 (B2 also
// carries a hyperlink), and the pictures of the given sizes.
struct Fixture {
    TempDir dir;
    // Index i holds the path of the i-th size given to the constructor, so a test picks a picture
    // by its place in that list.
    std::vector<std::string> pictures;

    // Picture i is written as p<i>.png, so {{150, 100}, {120, 100}} gives p0.png and p1.png. An
    // empty list gives a workbook with links and no pictures, for tests that write their own
    // picture file into dir.
    explicit Fixture(const std::vector<std::pair<int, int>>& sizes) {
        // An explicit array, because a default json value is null and would stay null when no
        // sizes are given.
        json pics = json::array();
        for (size_t i = 0; i < sizes.size(); ++i) {
            auto p = (dir / ("p" + std::to_string(i) + ".png")).u8string();
            pictures.push_back(p);
            pics.push_back({{"path", p}, {"size", {sizes[i].first, sizes[i].second}}});
        }
        // nlohmann::json turns a braced list into an object when each element is a pair that
        // starts with a string, so this is a map from cell to value. The size pair above starts
        // with a number and therefore stays an array.
        json cells = {{"B2", "http://h/a.png"}, {"B3", "http://h/b.png"}, {"B4", "http://h/c.png"}};
        vt::make_workbook(
            {{"path", (dir / "in.xlsx").u8string()},
             {"pictures", pics},
             {"sheets",
              {{{"title", "S1"}, {"cells", cells}, {"hyperlinks", {{"B2", "http://h/a.png"}}}},
               {{"title", "S2"}, {"cells", cells}}}}},
            dir);
    }
    std::string in() const { return (dir / "in.xlsx").u8string(); }
    // Kept apart from in() so that the input stays as built and a test can load it more than once.
    std::string out() const { return (dir / "out.xlsx").u8string(); }
};

}  // namespace

TEST(PlacePicture, SizesRowColumnAnchorsAndClearsTheCell) {
    Fixture f({{97, 97}});
    vt::LogCapture logs;
    auto wb = xlsx::Workbook::load(f.in());
    auto& ws = wb.sheet(0);
    job::ColumnWidths widths;
    auto placed = job::place_picture(ws, vt::walk_to(ws, 2, 2), f.pictures[0], 100, widths);
    // Exact arithmetic would give 100. The expected 99 pins a scaled width that is cut down to
    // whole pixels and not rounded, so reordering the multiplication and division can change this
    // result.
    EXPECT_EQ(placed.display_width, 99);
    // width and height report the picture's own pixels; display_width is the one that is scaled.
    EXPECT_EQ(placed.width, 97);
    EXPECT_EQ(placed.height, 97);
    // Compares the full list, so an extra line fails too: setting the row height on a row without
    // one is not logged.
    EXPECT_EQ(logs.lines(),
              (std::vector<std::string>{"INFO - 计算显示尺寸: 原始 97x97 -> 显示尺寸 99x100",
                                        "INFO - 更新列 B 宽度: 0 -> 14.142857142857142"}));
    wb.save(f.out());

    json back = vt::read_back(f.out());
    const json& s = back["sheets"][0];
    EXPECT_EQ(s["cells"]["B2"], json::array({"text", ""}));  // the empty text, not nothing
    EXPECT_EQ(s["hyperlinks"]["B2"], "http://h/a.png");      // the hyperlink stays
    EXPECT_DOUBLE_EQ(s["row_heights"]["2"].get<double>(), 75.0);
    bool found = false;
    // A column entry covers the range min to max. Asking for 2 in both makes sure that B alone was
    // widened and not a run of neighbouring columns.
    for (const auto& c : s["columns"])
        if (c["min"] == 2 && c["max"] == 2) {
            EXPECT_DOUBLE_EQ(c["width"].get<double>(), 99.0 / 7);
            found = true;
        }
    // Without this check the loop would pass silently if the file held no entry for column B.
    EXPECT_TRUE(found) << s["columns"].dump();
    ASSERT_EQ(s["images"].size(), 1u);
    // "from" reads column, column offset, row, row offset, with column and row counted from zero,
    // so B2 is 1 and 1.
    const json& img = s["images"][0];
    EXPECT_EQ(img["from"], json::array({1, 0, 1, 0}));  // B2, no offset
    EXPECT_EQ(img["kind"], "TwoCellAnchor");
}

// The same two pictures go into both sheets in opposite order. At 100 high they need 150 / 7 =
// 21.43 and 120 / 7 = 17.14 units, so the first sheet sets the width once and keeps it, while the
// second grows in two steps.
TEST(PlacePicture, ColumnWidthOnlyGrowsWithinASheetAndRestartsPerSheet) {
    Fixture f({{150, 100}, {120, 100}, {1, 1000}});
    vt::LogCapture logs;
    auto wb = xlsx::Workbook::load(f.in());
    {
        auto& ws = wb.sheet(0);
        job::ColumnWidths widths;
        job::place_picture(ws, vt::walk_to(ws, 2, 2), f.pictures[0], 100, widths);
        job::place_picture(ws, vt::walk_to(ws, 3, 2), f.pictures[1], 100, widths);
        // The narrower second picture must not have lowered the recorded width.
        EXPECT_DOUBLE_EQ(widths["B"], 150.0 / 7);
    }
    {
        auto& ws = wb.sheet(1);
        job::ColumnWidths widths;  // a new sheet starts from nothing
        job::place_picture(ws, vt::walk_to(ws, 2, 2), f.pictures[1], 100, widths);
        job::place_picture(ws, vt::walk_to(ws, 3, 2), f.pictures[0], 100, widths);
        // Too narrow to show: 0 pixels wide, the column is left alone.
        job::place_picture(ws, vt::walk_to(ws, 4, 2), f.pictures[2], 100, widths);
    }
    std::vector<std::string> column_lines;
    // Keeps the column decisions and drops the size lines, which would otherwise sit between them.
    for (const auto& l : logs.lines())
        if (l.find("列 B") != std::string::npos) column_lines.push_back(l);
    EXPECT_EQ(
        column_lines,
        (std::vector<std::string>{
            "INFO - 更新列 B 宽度: 0 -> 21.428571428571427",
            "INFO - 保持列 B 现有宽度: 21.428571428571427，当前图片所需宽度: 17.142857142857142",
            "INFO - 更新列 B 宽度: 0 -> 17.142857142857142",
            "INFO - 更新列 B 宽度: 17.142857142857142 -> 21.428571428571427",
            "INFO - 保持列 B 现有宽度: 21.428571428571427，当前图片所需宽度: 0.0",
        }));
    // 1 * 100 / 1000 is 0.1 pixel, cut down to 0. Such a picture is still placed, which is why the
    // second sheet ends with three images.
    EXPECT_TRUE(
        logs.contains(vantorix::log::Level::Info, "计算显示尺寸: 原始 1x1000 -> 显示尺寸 0x100"));
    wb.save(f.out());
    json back = vt::read_back(f.out());
    EXPECT_EQ(back["sheets"][0]["images"].size(), 2u);
    EXPECT_EQ(back["sheets"][1]["images"].size(), 3u);
}

// Columns and rows that the workbook already made wide or tall (for the
// text they hold) are never made smaller by a picture; they only grow.
TEST(PlacePicture, WideColumnsAndTallRowsStaySo) {
    TempDir dir;
    json pics = json::array();
    // At a height of 100 the display widths equal the pixel widths, 100 and 400; at 50 the wide
    // one shows 200 pixels.
    for (auto [name, w] : {std::pair{"narrow", 100}, std::pair{"wide", 400}}) {
        const std::string path = (dir / (std::string(name) + ".png")).u8string();
        pics.push_back({{"path", path}, {"size", {w, 100}}});
    }
    const std::string in = (dir / "in.xlsx").u8string(), out = (dir / "out.xlsx").u8string();
    vt::make_workbook({{"path", in},
                       {"pictures", pics},
                       {"sheets",
                        {{{"title", "S"},
                          {"cells",
                           {{"A1", "a heading that needs a wide column"},
                            {"B2", "http://h/a.png"},
                            {"C3", "http://h/b.png"},
                            {"D4", "http://h/c.png"},
                            {"B5", "http://h/d.png"}}},
                          {"column_widths", {{"B", 48}, {"C", 10}}},
                          {"row_heights", {{"2", 120}, {"3", 20}}}}}}},
                      dir);
    const std::string narrow = (dir / "narrow.png").u8string(),
                      wide = (dir / "wide.png").u8string();
    vt::LogCapture logs;
    auto wb = xlsx::Workbook::load(in);
    // One map serves all four calls. It starts empty, so the first use of a column has to take the
    // workbook's own width into account: B starts from 48 and C from 10, while D has none and
    // starts from 0.
    auto& ws = wb.sheet(0);
    job::ColumnWidths widths;
    job::place_picture(ws, vt::walk_to(ws, 2, 2), narrow, 100, widths);  // B: 14.3 < 48
    job::place_picture(ws, vt::walk_to(ws, 3, 3), wide, 50, widths);     // C: 28.6 > 10
    job::place_picture(ws, vt::walk_to(ws, 4, 4), narrow, 100, widths);  // D: default width
    job::place_picture(ws, vt::walk_to(ws, 5, 2), wide, 100, widths);    // B: 57.1 > 48
    std::vector<std::string> lines;
    // Catches row lines as well as column lines. A row is mentioned here when its height is kept
    // (120 against the 75 needed); raising row 3 from 20 to 37.5 writes no such line, so the
    // expected list has none.
    for (const auto& l : logs.lines())
        if (l.find("列 ") != std::string::npos || l.find("行 ") != std::string::npos)
            lines.push_back(l);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "INFO - 保持列 B 现有宽度: 48.0，当前图片所需宽度: 14.285714285714286",
                         "INFO - 保持行 2 现有高度: 120.0，当前图片所需高度: 75.0",
                         "INFO - 更新列 C 宽度: 10.0 -> 28.571428571428573",
                         "INFO - 更新列 D 宽度: 0 -> 14.285714285714286",
                         "INFO - 更新列 B 宽度: 48.0 -> 57.142857142857146",
                     }));
    wb.save(out);
    const json s = vt::read_back(out)["sheets"][0];
    std::map<int, double> columns;
    // Keyed by the first column of each range, which is enough here because B, C and D end up with
    // different widths.
    for (const auto& c : s["columns"]) columns[c["min"].get<int>()] = c["width"].get<double>();
    EXPECT_DOUBLE_EQ(columns[2], 400.0 / 7);
    EXPECT_DOUBLE_EQ(columns[3], 200.0 / 7);
    EXPECT_DOUBLE_EQ(columns[4], 100.0 / 7);
    EXPECT_DOUBLE_EQ(s["row_heights"]["2"].get<double>(), 120.0);
    // 50 pixels * 0.75 = 37.5 points, above the 20 that the row had.
    EXPECT_DOUBLE_EQ(s["row_heights"]["3"].get<double>(), 37.5);
    EXPECT_DOUBLE_EQ(s["row_heights"]["4"].get<double>(), 75.0);
    EXPECT_EQ(s["images"].size(), 4u);
}

// The same 4:1 picture at two heights: 30 high gives 120 wide and 22.5 points, 100 high gives 400
// wide and 75 points. The rows are independent, but both cells share column B, so the second call
// widens it from 120 / 7 to 400 / 7.
TEST(PlacePicture, WideHeightsAndRowPoints) {
    Fixture f({{4000, 1000}});
    vt::LogCapture logs;
    auto wb = xlsx::Workbook::load(f.in());
    auto& ws = wb.sheet(0);
    job::ColumnWidths widths;
    auto placed = job::place_picture(ws, vt::walk_to(ws, 2, 2), f.pictures[0], 30, widths);
    EXPECT_EQ(placed.display_width, 120);
    placed = job::place_picture(ws, vt::walk_to(ws, 3, 2), f.pictures[0], 100, widths);
    EXPECT_EQ(placed.display_width, 400);
    EXPECT_TRUE(logs.contains(vantorix::log::Level::Info,
                              "更新列 B 宽度: 17.142857142857142 -> 57.142857142857146"));
    wb.save(f.out());
    json s = vt::read_back(f.out())["sheets"][0];
    EXPECT_DOUBLE_EQ(s["row_heights"]["2"].get<double>(), 22.5);
    EXPECT_DOUBLE_EQ(s["row_heights"]["3"].get<double>(), 75.0);
}

TEST(PlacePicture, ARefusedPictureLeavesTheSheetAsItWas) {
    // A file that is no picture, and a 1920 x 9 strip whose display width at
    // a height of 500 (106666 pixels) is more than a workbook takes.
    Fixture f({{1920, 9}});
    auto bogus = f.dir / "not-a-picture.png";
    vt::write_file(bogus, "<html>no</html>");
    // The two cases fail for different reasons, one on the file's content and one on the computed
    // size, and both must leave the same untouched sheet.
    const std::vector<std::pair<std::string, int>> cases = {{bogus.u8string(), 100},
                                                            {f.pictures[0], 500}};
    for (const auto& [picture, height] : cases) {
        SCOPED_TRACE(picture);
        // Loaded again for each case, so that a change left by one failure cannot show up in the
        // next.
        auto wb = xlsx::Workbook::load(f.in());
        auto& ws = wb.sheet(0);
        job::ColumnWidths widths;
        EXPECT_THROW(job::place_picture(ws, vt::walk_to(ws, 2, 2), picture, height, widths),
                     std::exception);
        // An entry left here would make later pictures in the column compare against a width that
        // the sheet never got.
        EXPECT_TRUE(widths.empty());
        wb.save(f.out());
        json s = vt::read_back(f.out())["sheets"][0];
        // Removed so that the next round reads what it saved itself and not this round's file.
        fs::remove(f.out());
        EXPECT_EQ(s["cells"]["B2"], json::array({"text", "http://h/a.png"}));
        EXPECT_FALSE(s["row_heights"].contains("2"));
        // No entry may start at column B, since the input set no width there and the refused
        // picture must not add one.
        for (const auto& c : s["columns"]) EXPECT_NE(c["min"], 2) << c;
        EXPECT_TRUE(s["images"].empty());
    }
}

// The width needed is 4000 / 7 = 571.4 units, which is capped at 255. The cap applies to the
// column alone: the picture keeps its 4000x100 size and so reaches past its cell. The map also
// records 255, the width really set, and not the 571.4 asked for.
TEST(PlacePicture, AVeryWidePictureGetsTheWidestColumnThereIs) {
    Fixture f({{4000, 100}});
    vt::LogCapture logs;
    auto wb = xlsx::Workbook::load(f.in());
    auto& ws = wb.sheet(0);
    job::ColumnWidths widths;
    auto placed = job::place_picture(ws, vt::walk_to(ws, 2, 2), f.pictures[0], 100, widths);
    EXPECT_EQ(placed.display_width, 4000);
    EXPECT_DOUBLE_EQ(widths["B"], 255.0);
    EXPECT_TRUE(logs.contains(vantorix::log::Level::Info, "更新列 B 宽度: 0 -> 255.0"));
    wb.save(f.out());
    json s = vt::read_back(f.out())["sheets"][0];
    EXPECT_EQ(s["cells"]["B2"], json::array({"text", ""}));
    ASSERT_EQ(s["images"].size(), 1u);
    EXPECT_EQ(s["images"][0]["size"], json::array({4000, 100}));
    for (const auto& c : s["columns"]) {
        if (c["min"] == 2) {
            EXPECT_DOUBLE_EQ(c["width"].get<double>(), 255.0);
        }
    }
}

TEST(PlacePicture, APicturePastThePixelLimitIsRefusedBeforeAnyChange) {
    Fixture f({});
    auto giant = f.dir / "giant.png";
    vt::write_file(giant, vt::black_png(30000, 30000));  // a few hundred kilobytes
    auto wb = xlsx::Workbook::load(f.in());
    auto& ws = wb.sheet(0);
    job::ColumnWidths widths;
    // A try block instead of EXPECT_THROW, because the text of the exception matters too: it has
    // to name the picture's dimensions.
    try {
        job::place_picture(ws, vt::walk_to(ws, 2, 2), giant.u8string(), 100, widths);
        // Reached only when nothing was thrown; without it a missing refusal would go unnoticed at
        // this point.
        ADD_FAILURE() << "placed a 30000x30000 picture";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("30000x30000"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(widths.empty());
    wb.save(f.out());
    json s = vt::read_back(f.out())["sheets"][0];  // a reader opens it: nothing huge inside
    EXPECT_EQ(s["cells"]["B2"], json::array({"text", "http://h/a.png"}));
    EXPECT_FALSE(s["row_heights"].contains("2"));
    EXPECT_TRUE(s["images"].empty());
}

TEST(PlacePicture, AFailureDescribesItsOwnPictureOnly) {
    // A picture that cannot be opened, then one that fails while it is
    // decoded: the second failure's text must not repeat the first one's.
    Fixture f({});
    auto first = f.dir / "first.png", second = f.dir / "second.jpg";
    // An empty file cannot be recognised as a picture, so this failure comes on opening, while the
    // cut-off JPEG gets further before it fails.
    vt::write_file(first, "");
    const std::string jpeg = vt::picture_bytes("jpegsave", 200, 150);
    vt::write_file(second, vt::truncated(jpeg));
    auto wb = xlsx::Workbook::load(f.in());
    auto& ws = wb.sheet(0);
    job::ColumnWidths widths;
    EXPECT_THROW(job::place_picture(ws, vt::walk_to(ws, 2, 2), first.u8string(), 100, widths),
                 std::exception);
    // Capturing starts after the first failure, so the single error counted below belongs to the
    // second picture.
    vt::LogCapture logs;
    imaging::CompressionResult r =
        imaging::compress_image(second.u8string(), (f.dir / "copy.jpg").u8string());
    EXPECT_FALSE(r.success);
    auto errors = logs.messages(vantorix::log::Level::Error);
    ASSERT_EQ(errors.size(), 1u);
    // rfind with position 0 tests for a prefix: it returns 0 only when the text starts with the
    // given words.
    EXPECT_EQ(errors[0].rfind("压缩图片时出错: ", 0), 0u) << errors[0];
    EXPECT_EQ(errors[0].find("first.png"), std::string::npos) << errors[0];
}

TEST(PlacePicture, APictureOfAnotherFormatIsStoredAsPng) {
    // A TIFF from Pillow: spreadsheet programs may not show TIFF, so the
    // workbook gets its PNG.
    Fixture f({});
    auto tiff = f.dir / "photo.tiff";
    auto made = vt::run_process({VANTORIX_TEST_PYTHON, "-c",
                                 "import sys\nfrom PIL import Image\n"
                                 "Image.new('RGB', (40, 20), (0, 128, 255)).save(sys.argv[1])",
                                 tiff.u8string()});
    // Stops here if Python or Pillow cannot make the file, and shows the script's error output
    // instead of a confusing failure in place_picture.
    ASSERT_EQ(made.exit_code, 0) << made.err;
    auto wb = xlsx::Workbook::load(f.in());
    auto& ws = wb.sheet(0);
    job::ColumnWidths widths;
    auto placed = job::place_picture(ws, vt::walk_to(ws, 2, 2), tiff.u8string(), 100, widths);
    // 40x20 at a height of 100 is 200 pixels wide, so the conversion to PNG must not change the
    // proportions.
    EXPECT_EQ(placed.display_width, 200);
    wb.save(f.out());
    json s = vt::read_back(f.out())["sheets"][0];
    ASSERT_EQ(s["images"].size(), 1u);
    EXPECT_EQ(s["images"][0]["format"], "png");
    EXPECT_EQ(s["cells"]["B2"], json::array({"text", ""}));
}
