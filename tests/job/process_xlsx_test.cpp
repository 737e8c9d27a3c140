/*
 * Runs whole workbook jobs against a local picture server and checks what they report, log and
 * write. A job reads links from cells, downloads and compresses the pictures, places them and
 * saves a new workbook in a folder of its own, while a RecordingReporter keeps the events. One
 * large job is run once and its results are shared by a group of read-only tests; the other job
 * tests run their own. The last tests call the address, extension and cell text helpers, mostly
 * without a job.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <regex>
#include <set>

#include "job/cell_text.h"
#include "job/process_xlsx.h"
#include "tests/job/picture_server.h"
#include "tests/job/recording_reporter.h"
#include "tests/job/workbook_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/paths.h"

using namespace vantorix;
namespace vt = vantorix::testing;
namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

using vantorix::testing::RecordingReporter;

// Lists one level, folders included, and returns a sorted set, because the order in which a
// directory is listed is not defined.
std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.insert(e.path().filename().u8string());
    return names;
}
std::set<std::string> names_in(const std::string& utf8_folder) {
    // u8path keeps names such as 原图 intact where the platform's narrow encoding is not UTF-8. The
    // overload also lets callers pass the job's string paths directly.
    return names_in(fs::u8path(utf8_folder));
}

// Compares `actual` with `expected`, where an expected line that starts with
// "re:" is a regular expression.
void expect_lines(const std::vector<std::string>& actual,
                  const std::vector<std::string>& expected) {
    // Leaves the function when the counts differ, which keeps the index below within both lists.
    // The lambda that joins the lines runs only on failure.
    ASSERT_EQ(actual.size(), expected.size()) << [&] {
        std::string all;
        for (const auto& l : actual) all += l + "\n";
        return all;
    }();
    for (size_t i = 0; i < actual.size(); ++i) {
        // regex_match has to cover the whole line. A dot does not match a line break, so ".*404.*"
        // accepts a reason on one line only.
        if (expected[i].rfind("re:", 0) == 0)
            EXPECT_TRUE(std::regex_match(actual[i], std::regex(expected[i].substr(3))))
                << "line " << i << ": " << actual[i];
        else
            EXPECT_EQ(actual[i], expected[i]) << "line " << i;
    }
}

// Escapes the characters with a meaning in a regular expression, so that addresses, paths and
// texts like "[12, 2]" match literally: "a.png" becomes "a\.png". In the replacement, $& stands
// for the matched character.
std::string esc(const std::string& s) {
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    return std::regex_replace(s, special, R"(\$&)");
}

}  // namespace

// Gives each test its own folder and server. Tests that pass dir as the output folder get the
// job's folder next to the input workbook.
class WorkbookJobTest : public ::testing::Test {
  protected:
    vt::TempDir dir;
    vt::PictureServer server;

    // The file name matters: the job builds its folder and result names from "orders", and tests
    // look for that prefix.
    std::string make(const json& sheets) {
        auto path = (dir / "orders.xlsx").u8string();
        vt::make_workbook({{"path", path}, {"sheets", sheets}}, dir);
        return path;
    }
};

// One job over a workbook with every kind of cell, looked at by the tests
// below: the job runs once for all of them.
class EveryKindOfCell : public ::testing::Test {
  protected:
    struct Run {
        vt::TempDir dir;
        vt::PictureServer server;
        // input_bytes is taken before the job starts, as the reference for the check that the
        // input is not written to.
        std::string input, input_bytes;
        fs::path out;
        // A pointer, so that capturing can begin after the workbook is built and hold the lines of
        // the job alone.
        std::unique_ptr<vt::LogCapture> log;
        RecordingReporter r;
    };
    // GoogleTest makes a new fixture object for each test, so the shared result has to be static.
    // It is filled before the first of those objects exists.
    static inline std::unique_ptr<Run> run_;

    static void SetUpTestSuite() {
        run_ = std::make_unique<Run>();
        Run& run = *run_;
        // The server's address is known only at run time, so the cell values are put together
        // here.
        const auto H = [&](const std::string& p) { return run.server.url(p); };
        // Eight cells of this sheet are taken as links: B2, B3, B4, B8, B9, D11, B12 and B13. Five
        // are passed over with a reason: B5, B6, B7, B10 and B14. The last used row is 14, which
        // gives the "/14" in the progress texts.
        const json sheet1 = {{"title", "Sheet 1"},
                             {"cells",
                              {{"A1", "name"},
                               {"B1", "pic"},
                               {"B2", "  " + H("/a.png") + "\u3000"},  // blanks around the address
                               {"B3", 7},                              // number with a hyperlink
                               {"B4", ""},      // empty text with a hyperlink
                               {"B5", "word"},  // a word hides its hyperlink
                               {"B6", "=1+1"},  // a formula is never a link cell
                               {"B7", H("/a.png") + " " + H("/photo.jpg")},
                               {"B8", H("/a.png") + "?src=" + H("/x.png")},
                               {"B9", H("/page.html")},
                               {"B10", H("/a.png")},  // hidden row
                               {"D11", H("/b.PNG")},  // hidden column, upper-case extension
                               {"B12", H("/missing.png")},
                               {"B13", H("/broken.jpg")},
                               {"B14", "HTTP://127.0.0.1/a.png"}}},  // capitals give no address
                             {"hyperlinks",
                              {{"B3", H("/photo.jpg")},
                               {"B4", H("/noext")},
                               {"B5", H("/a.png")},
                               {"B6", H("/a.png")}}},
                             {"hidden_rows", {10}},
                             {"hidden_columns", {"D"}}};
        // The title is what "Sheet 1" becomes in file names, so B2 of both sheets asks for
        // 2_B_Sheet_1.png. That forces the job to find another name for the second one.
        const json sheet2 = {{"title", "Sheet_1"}, {"cells", {{"B2", H("/a.png")}}}};
        run.input = (run.dir / "orders.xlsx").u8string();
        vt::make_workbook({{"path", run.input}, {"sheets", {sheet1, sheet2}}}, run.dir);
        run.input_bytes = vt::read_file(run.input);
        run.out = run.dir / "out";
        fs::create_directory(run.out);

        run.log = std::make_unique<vt::LogCapture>();
        // The parameters are the picture height as text, whether files are named after a column,
        // and which column that is.
        job::WorkbookJob job(run.input, run.out.u8string(), job::JobParams{"100", false, ""},
                             run.r);
        job.run();
    }
    // Ends the log capture, the server and the folder together once the last test of the group is
    // done.
    static void TearDownTestSuite() { run_.reset(); }

    // A fatal failure here keeps the test body from running, so a failed job shows its message
    // once per test and not a string of follow-on errors.
    void SetUp() override {
        ASSERT_EQ(r.finishes, 1);
        ASSERT_TRUE(r.success) << r.message;
    }

    // These members are set when the fixture object is constructed, before SetUp, and refer to the
    // shared run. They are const because each test must leave the run as it found it for the
    // others.
    const RecordingReporter& r = run_->r;
    const vt::LogCapture& log = *run_->log;
    const std::string jobdir = run_->r.output_dir;
    const std::string dl = vt::joined(jobdir, "原图");
    std::string H(const std::string& path) const { return run_->server.url(path); }

    // The saved workbook: the one file in the job folder named as a result.
    std::string saved() const {
        // Stays empty when there is no such file, which callers check before they read the result.
        std::string path;
        for (const auto& n : names_in(jobdir))
            if (n.rfind("orders_处理完成_", 0) == 0) path = vt::joined(jobdir, n);
        return path;
    }
};

TEST_F(EveryKindOfCell, TheJobEndsOnceInAFolderOfItsOwn) {
    EXPECT_FALSE(r.anything_after_finish);
    EXPECT_EQ(r.message, "任务完成");
    // The input's name without its extension, then eight and six digits, all of which must match.
    EXPECT_TRUE(std::regex_match(fs::u8path(jobdir).filename().u8string(),
                                 std::regex(R"(orders_\d{8}_\d{6})")));
    EXPECT_EQ(fs::u8path(jobdir).parent_path(), run_->out);
}

TEST_F(EveryKindOfCell, TheWindowLinesInOrder) {
    const std::string ok_picture[] = {"判断URL是否为图片", "确认为图片URL准备下载"};
    // The four lines of a successful download. Callers drop or replace single entries for the
    // cells that go differently.
    auto picture_lines = [&](const std::string& url, const std::string& name) {
        return std::vector<std::string>{ok_picture[0] + url, ok_picture[1],
                                        "准备下载图片: " + url + " 保存到: " + vt::joined(dl, name),
                                        "下载图片成功"};
    };
    std::vector<std::string> expected = {
        "使用默认重命名模式（行号_列号_工作表名）",   "开始处理Excel文件: " + run_->input,
        "输出目录: " + run_->out.u8string(),          "创建输出目录: " + jobdir,
        "Excel文件包含 2 个工作表: Sheet 1, Sheet_1", "\n开始处理工作表: Sheet 1"};
    auto add = [&](std::vector<std::string> more) {
        expected.insert(expected.end(), more.begin(), more.end());
    };
    add(picture_lines(H("/a.png"), "2_B_Sheet_1.png"));
    add({"成功压缩图片"});
    add(picture_lines(H("/photo.jpg"), "3_B_Sheet_1.jpg"));
    add({"成功压缩图片"});
    // This line still says .jpg, the fallback for an address without extension. The name is
    // changed to .png once the content has arrived, as the test of the folders shows.
    add(picture_lines(H("/noext"), "4_B_Sheet_1.jpg"));
    add({"成功压缩图片"});
    add(picture_lines(H("/a.png") + "?src=" + H("/x.png"), "8_B_Sheet_1.png"));
    add({"成功压缩图片"});
    add({"判断URL是否为图片" + H("/page.html"), "非图片URL，跳过处理"});
    add(picture_lines(H("/b.PNG"), "11_D_Sheet_1.PNG"));
    add({"成功压缩图片"});
    auto missing = picture_lines(H("/missing.png"), "12_B_Sheet_1.png");
    // Drops the success line; the failure line added below takes its place.
    missing.pop_back();
    add(missing);
    add({"re:" + esc("下载图片失败: " + H("/missing.png") + ", 原因: ") + ".*404.*"});
    // The download succeeds and the picture then cannot be processed, so no compression line
    // follows and the job moves straight on to the next sheet. The failure appears in the closing
    // list.
    add(picture_lines(H("/broken.jpg"), "13_B_Sheet_1.jpg"));
    add({"\n开始处理工作表: Sheet_1"});
    // The name is left empty because the whole line is replaced: the file name now ends in 13
    // digits that are not known beforehand.
    auto collide = picture_lines(H("/a.png"), "");
    collide[2] =
        "re:" + esc("准备下载图片: " + H("/a.png") + " 保存到: " + vt::joined(dl, "2_B_Sheet_1_")) +
        R"(\d{13}\.png)";
    add(collide);
    add({"成功压缩图片", "\n开始保存Excel文件..."});
    add({R"(re:Excel文件已保存为: orders_处理完成_\d{8}_\d{6}\.xlsx)"});
    // Of the nine links found, six are placed and one fails to download, which makes the total of
    // 7. The page that is no picture (B9) and the broken picture (B13) are in none of these three
    // numbers.
    add({"\n处理完成:\n- 成功处理图片: 6 张\n- 处理失败: 1 张\n- 总计处理: 7 张\n- 输出目录: " +
         jobdir});
    // Then the cells whose download failed, as the problem list names them.
    add({"re:" +
         esc("\n下载失败的单元格 (1 个):\n- 工作表 [Sheet_1] 单元格 [12, 2] 下载图片失败: ") +
         ".*404.*"});
    // Then the picture that could not be processed, and the cells passed over.
    add({"re:" +
         esc("\n处理失败的单元格 (1 个):\n- 工作表 [Sheet 1] 单元格 B13 " + H("/broken.jpg") +
             " 原因: ") +
         "[^\n]+"});
    // The closing list keeps the order of the cells and uses the sheet's real title. The number in
    // front, 5, is the sum of the counts by reason.
    add(
        {"\n已跳过的单元格 (5 个): 带文字的超链接 1 个，隐藏行 1 个，含多个链接 1 个，公式 1 "
         "个，链接格式不符 1 个\n- 工作表 [Sheet 1] 单元格 B5 带文字的超链接: " +
         H("/a.png") + "\n- 工作表 [Sheet 1] 单元格 B6 公式: " + H("/a.png") +
         "\n- 工作表 [Sheet 1] 单元格 B7 含多个链接: " + H("/a.png") + " " + H("/photo.jpg") +
         "\n- 工作表 [Sheet 1] 单元格 B10 隐藏行: " + H("/a.png") +
         "\n- 工作表 [Sheet 1] 单元格 B14 链接格式不符: HTTP://127.0.0.1/a.png"});
    expect_lines(r.lines, expected);
}

// The fields are row of rows, sheet, placed, failed and total. Both sheets appear as "Sheet_1",
// because the first title is given in its file name form. The counts run on across sheets: B12
// fails without a record of its own, and the next record shows it as 6, 1, 7.
TEST_F(EveryKindOfCell, AStatusRecordPerPlacedPicture) {
    const std::vector<job::JobStatus> statuses = {
        {"2/14", "Sheet_1", 1, 0, 1}, {"3/14", "Sheet_1", 2, 0, 2},  {"4/14", "Sheet_1", 3, 0, 3},
        {"8/14", "Sheet_1", 4, 0, 4}, {"11/14", "Sheet_1", 5, 0, 5}, {"2/2", "Sheet_1", 6, 1, 7}};
    EXPECT_EQ(r.statuses, statuses);
}

// The count of link cells comes before the first of them, and each of them
// is reported done once, in the job's order; so is each cell passed over
// that holds an address, with its reason, and is not counted.
TEST_F(EveryKindOfCell, LinkCellsAreCountedBeforeTheyAreDone) {
    // Nine is eight links in the first sheet and one in the second. B9, B12 and B13 are reported
    // done although no picture was placed, so the number done reaches the number found.
    const std::vector<std::string> events = {"found 9",
                                             "Sheet 1!2,2",
                                             "Sheet 1!3,2",
                                             "Sheet 1!4,2",
                                             "Sheet 1!5,2 带文字的超链接",
                                             "Sheet 1!6,2 公式",
                                             "Sheet 1!7,2 含多个链接",
                                             "Sheet 1!8,2",
                                             "Sheet 1!9,2",
                                             "Sheet 1!10,2 隐藏行",
                                             "Sheet 1!11,4",
                                             "Sheet 1!12,2",
                                             "Sheet 1!13,2",
                                             "Sheet 1!14,2 链接格式不符",
                                             "Sheet_1!2,2"};
    EXPECT_EQ(r.link_events, events);
}

// Log lines that carry the pass's decisions.
TEST_F(EveryKindOfCell, LogLinesCarryThePassDecisions) {
    // The fixture has a member called log, yet log::Level still names the namespace, since a name
    // before :: is looked up among namespaces and types only.
    EXPECT_TRUE(log.contains(log::Level::Info, "跳过隐藏行: 10"));
    EXPECT_TRUE(log.contains(log::Level::Info, "超链接值为" + H("/photo.jpg")));
    // B7, where a blank separates two addresses, is passed over. B8 also contains two, but the
    // second is a parameter value of the first, so it counts as one link and gives the next
    // message.
    EXPECT_TRUE(log.contains(log::Level::Info, "这个单元格含有多个独立链接，跳过处理"));
    EXPECT_TRUE(
        log.contains(log::Level::Info, "检测到URL包含URL参数值，这是有效的单一图片链接，继续处理"));
    EXPECT_TRUE(
        log.contains(log::Level::Info,
                     "工作表 [Sheet_1] 单元格 [9, 2] 包含非图片URL，跳过处理: " + H("/page.html")));
    EXPECT_TRUE(log.contains(log::Level::Info, "完成处理工作表: Sheet_1"));
    EXPECT_TRUE(log.contains(log::Level::Info,
                             "\n---------------共计[2] 个工作表，当前工作表 [Sheet "
                             "1]，当前处理表格行数[2/14]--------------"));
    EXPECT_TRUE(log.contains_prefix(log::Level::Error, "图片处理出错: "));
    // The problems are gathered during the run and written as one warning at the end, so the last
    // warning has to hold both the failed download and the broken picture.
    auto warnings = log.messages(log::Level::Warning);
    ASSERT_FALSE(warnings.empty());
    EXPECT_EQ(warnings.back().rfind(
                  "处理过程中遇到以下问题：\n工作表 [Sheet_1] 单元格 [12, 2] 下载图片失败: ", 0),
              0u)
        << warnings.back();
    EXPECT_NE(warnings.back().find("\n图片处理出错: "), std::string::npos);
}

// The folders and their files.
TEST_F(EveryKindOfCell, FilesInTheJobFolder) {
    std::set<std::string> top = names_in(jobdir);
    // The two picture folders and the saved workbook, with nothing temporary left behind.
    ASSERT_EQ(top.size(), 3u);
    EXPECT_TRUE(top.count("原图") && top.count("压缩后图片"));
    EXPECT_FALSE(saved().empty());
    std::set<std::string> downloaded = names_in(dl),
                          compressed = names_in(vt::joined(jobdir, "压缩后图片"));
    // The name with the 13 digits is looked up once and then used in both sets below, so the
    // compressed copy must have exactly the name of its download.
    std::string collided;
    for (const auto& n : downloaded)
        if (std::regex_match(n, std::regex(R"(2_B_Sheet_1_\d{13}\.png)"))) collided = n;
    ASSERT_FALSE(collided.empty());
    // The broken picture is here but not among the compressed ones. The failed download, row 12,
    // leaves no file in either folder.
    EXPECT_EQ(downloaded,
              (std::set<std::string>{"2_B_Sheet_1.png", "3_B_Sheet_1.jpg", "4_B_Sheet_1.png",
                                     "8_B_Sheet_1.png", "11_D_Sheet_1.PNG", "13_B_Sheet_1.jpg",
                                     collided}));
    // The PNG behind the address without extension is named ".png" in both
    // folders, as its copy holds PNG.
    EXPECT_EQ(compressed,
              (std::set<std::string>{"2_B_Sheet_1.png", "3_B_Sheet_1.jpg", "4_B_Sheet_1.png",
                                     "8_B_Sheet_1.png", "11_D_Sheet_1.PNG", collided}));
}

// The saved workbook, through openpyxl.
TEST_F(EveryKindOfCell, TheWorkbookReadBackWithOpenpyxl) {
    const std::string result = saved();
    ASSERT_FALSE(result.empty());
    json back = vt::read_back(result);
    EXPECT_EQ(back["active"], 0);
    const json& s1 = back["sheets"][0];
    const json& cells = s1["cells"];
    // A cell whose picture was placed holds an empty text afterwards, whether it held an address,
    // a number or an empty text before.
    const json empty_text = json::array({"text", ""});
    for (const char* ref : {"B2", "B3", "B4", "B8", "D11"})
        EXPECT_EQ(cells[ref], empty_text) << ref;
    EXPECT_EQ(cells["B5"], json::array({"text", "word"}));
    EXPECT_EQ(cells["B6"], json::array({"text", "=1+1"}));
    EXPECT_EQ(cells["B7"], json::array({"text", H("/a.png") + " " + H("/photo.jpg")}));
    EXPECT_EQ(cells["B9"], json::array({"text", H("/page.html")}));
    EXPECT_EQ(cells["B10"], json::array({"text", H("/a.png")}));
    // A failed download puts a note in front of the address, so the reader of the workbook still
    // has the link.
    EXPECT_EQ(cells["B12"], json::array({"text", "[下载图片失败,请确定链接能在浏览器中打开]" +
                                                     H("/missing.png")}));
    // A picture that was downloaded but could not be processed leaves the cell's address as it
    // was.
    EXPECT_EQ(cells["B13"], json::array({"text", H("/broken.jpg")}));
    EXPECT_EQ(s1["hyperlinks"]["B3"], H("/photo.jpg"));  // cleared link cells keep their links
    EXPECT_EQ(s1["hyperlinks"]["B4"], H("/noext"));
    // Collects "column,row" counted from zero: "1,7" is B8 and "3,10" is D11.
    std::set<std::string> anchored;
    for (const auto& img : s1["images"]) {
        anchored.insert(std::to_string(img["from"][0].get<int>()) + "," +
                        std::to_string(img["from"][2].get<int>()));
        EXPECT_EQ(img["edit_as"], "twoCell");
    }
    EXPECT_EQ(anchored, (std::set<std::string>{"1,1", "1,2", "1,3", "1,7", "3,10"}));
    for (const char* row : {"2", "3", "4", "8", "11"})
        EXPECT_DOUBLE_EQ(s1["row_heights"][row].get<double>(), 75.0) << row;
    // The broken picture must not have changed its row either.
    EXPECT_FALSE(s1["row_heights"].contains("13"));
    // Each sheet should open at its top left cell, wherever the job last worked.
    for (const auto& sheet : back["sheets"]) {
        EXPECT_EQ(sheet["view"]["top_left"], "A1");
        EXPECT_EQ(sheet["view"]["active_cell"], "A1");
        EXPECT_EQ(sheet["view"]["sqref"], "A1");
    }
    EXPECT_EQ(back["sheets"][1]["images"].size(), 1u);
    // Column B: 200x100 at 100 high gives 200 px, 300x150 too: 200/7.
    bool column_b = false;
    // The lookup goes by the range's first column, and the flag makes sure that an entry for B was
    // there at all.
    for (const auto& c : s1["columns"]) {
        if (c["min"] == 2) {
            EXPECT_DOUBLE_EQ(c["width"].get<double>(), 200.0 / 7);
            column_b = true;
        }
    }
    EXPECT_TRUE(column_b);
}

TEST_F(EveryKindOfCell, TheInputIsOnlyRead) {
    // Compares bytes and not cell values, so even a rewrite with equal content would fail.
    EXPECT_EQ(vt::read_file(run_->input), run_->input_bytes);
}

// LibreOffice opens the result and keeps every picture where it was.
TEST_F(EveryKindOfCell, LibreOfficeOpensTheResult) {
    const std::string result = saved();
    ASSERT_FALSE(result.empty());
    const vt::TempDir& dir = run_->dir;
    // A profile folder of its own keeps this run apart from a LibreOffice that is already open and
    // from the user's settings.
    auto lo = vt::run_process(
        {"soffice", "--headless", "--norestore",
         "-env:UserInstallation=file://" + vt::host_path((dir / "lo-profile").u8string()),
         "--convert-to", "xlsx", "--outdir", (dir / "lo").u8string(), result},
        {}, 180);
    ASSERT_EQ(lo.exit_code, 0) << lo.err;
    // The converted file keeps its name, so it goes to a folder of its own and does not overwrite
    // the result.
    json reopened = vt::read_back((dir / "lo" / fs::u8path(result).filename()).u8string());
    ASSERT_EQ(reopened["sheets"].size(), 2u);
    // Five and one are the six pictures that the job reported as placed.
    EXPECT_EQ(reopened["sheets"][0]["images"].size(), 5u);
    EXPECT_EQ(reopened["sheets"][1]["images"].size(), 1u);
    EXPECT_EQ(reopened["sheets"][0]["cells"]["B5"], json::array({"text", "word"}));
}

// Files are named after the text in column A. The slash cannot be part of a file name and becomes
// "_". The second SKU/1 gets "_2" although its extension differs, so names are kept apart without
// regard to the extension.
TEST_F(WorkbookJobTest, CustomNamingColumn) {
    const std::string input = make({{{"title", "S"},
                                     {"cells",
                                      {{"A2", "SKU/1"},
                                       {"B2", server.url("/a.png")},
                                       {"A3", "SKU/1"},
                                       {"B3", server.url("/photo.jpg")}}}}});
    RecordingReporter r;
    job::WorkbookJob job(input, dir.str(), job::JobParams{"30", true, "A"}, r);
    job.run();
    ASSERT_TRUE(r.success) << r.message;
    EXPECT_EQ(r.lines.front(), "使用自定义重命名模式，参考列: A");
    EXPECT_EQ(names_in(vt::joined(r.output_dir, "原图")),
              (std::set<std::string>{"SKU_1.png", "SKU_1_2.jpg"}));
    EXPECT_EQ(r.statuses.back(), (job::JobStatus{"3/3", "S", 2, 0, 2}));
}

// A link behind words ("查看图片") is passed over unless the job is asked to
// follow such links; then it is a hyperlink cell like any other.
TEST_F(WorkbookJobTest, HyperlinksBehindWordsAreTakenOnlyWhenAsked) {
    const std::string input =
        make({{{"title", "S"},
               {"cells", {{"B2", "查看图片"}, {"B3", "看图"}, {"B4", "=1+1"}}},
               {"hyperlinks",
                {{"B2", server.url("/a.png")},
                 {"B3", server.url("/missing.png")},
                 {"B4", server.url("/a.png")}}}}});
    // What one setting should lead to: the events, the two cells after the job, and the files
    // downloaded.
    struct Case {
        bool follow;
        std::vector<std::string> events;
        json b2, b3;
        std::set<std::string> downloaded;
    };
    const json untouched_b3 = json::array({"text", "看图"});
    // With following off nothing is counted or changed. With it on two links are found, of which
    // one is placed and one fails to download, so both ways a hyperlink cell can end are covered.
    const Case cases[] = {
        {false,
         {"found 0", "S!2,2 带文字的超链接", "S!3,2 带文字的超链接", "S!4,2 公式"},
         json::array({"text", "查看图片"}),
         untouched_b3,
         {}},
        // A formula is never followed: clearing it would lose it.
        {true,
         {"found 2", "S!2,2", "S!3,2", "S!4,2 公式"},
         json::array({"text", ""}),
         json::array(
             {"text", "[下载图片失败,请确定链接能在浏览器中打开]" + server.url("/missing.png")}),
         {"2_B_S.png"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.follow ? "following" : "not following");
        // A folder for each round, since two jobs close together could otherwise ask for the same
        // time-based folder name.
        vt::TempDir out;
        RecordingReporter r;
        vt::LogCapture log;
        job::JobParams params{"100", false, ""};
        // Off unless set: the large job above leaves it alone and passes over its cell with a
        // word.
        params.follow_linked_text = c.follow;
        job::WorkbookJob job(input, out.str(), params, r);
        job.run();
        ASSERT_TRUE(r.success) << r.message;
        EXPECT_EQ(r.link_events, c.events);
        // The hyperlink's address is logged when it is taken, so with following off the line must
        // be missing.
        EXPECT_EQ(log.contains(log::Level::Info, "超链接值为" + server.url("/a.png")), c.follow);
        EXPECT_EQ(names_in(vt::joined(r.output_dir, "原图")), c.downloaded);
        std::string result;
        for (const auto& n : names_in(r.output_dir))
            if (n.rfind("orders_处理完成_", 0) == 0) result = vt::joined(r.output_dir, n);
        const json sheet = vt::read_back(result)["sheets"][0];
        EXPECT_EQ(sheet["cells"]["B2"], c.b2);
        EXPECT_EQ(sheet["cells"]["B3"], c.b3);
        EXPECT_EQ(sheet["cells"]["B4"], json::array({"text", "=1+1"}));
        EXPECT_EQ(sheet["hyperlinks"]["B2"], server.url("/a.png"));  // the link stays
        EXPECT_EQ(sheet["images"].size(), c.follow ? 1u : 0u);
    }
}

// A PNG that the server calls a JPEG, at an address ending in ".jpg": the
// download is renamed ".png", and so is its copy, which holds PNG.
TEST_F(WorkbookJobTest, TheCopyOfAPngServedAsJpegIsNamedPng) {
    const std::string input =
        make({{{"title", "S"}, {"cells", {{"B2", server.url("/fake.jpg")}}}}});
    RecordingReporter r;
    vt::LogCapture log;
    job::WorkbookJob job(input, dir.str(), job::JobParams{"100", false, ""}, r);
    job.run();
    ASSERT_TRUE(r.success) << r.message;
    const std::string copies = vt::joined(r.output_dir, "压缩后图片");
    EXPECT_EQ(names_in(vt::joined(r.output_dir, "原图")), (std::set<std::string>{"2_B_S.png"}));
    EXPECT_EQ(names_in(copies), (std::set<std::string>{"2_B_S.png"}));
    const std::string copy = vt::joined(copies, "2_B_S.png");
    // The first eight bytes are the PNG signature, so the content itself is checked and not just
    // the name.
    EXPECT_EQ(vt::read_file(copy).substr(0, 8), "\x89PNG\r\n\x1a\n");
    // The log has to name the copy under its final .png name.
    EXPECT_TRUE(log.contains(log::Level::Info, "成功压缩图片: " + copy));
    EXPECT_TRUE(log.contains(log::Level::Info, "以PNG格式压缩，压缩级别=3"));
}

TEST_F(WorkbookJobTest, AWorkbookThatCannotBeLoadedFailsAndLeavesEmptyFolders) {
    auto input = dir / "broken.xlsx";
    vt::write_file(input, "this is not a zip");
    RecordingReporter r;
    job::WorkbookJob job(input.u8string(), dir.str(), job::JobParams{}, r);
    job.run();
    ASSERT_EQ(r.finishes, 1);
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.message.rfind("处理失败: ", 0), 0u);
    // Something must follow the prefix, so the user gets a reason and not only the word for
    // failure.
    EXPECT_GT(r.message.size(), std::string("处理失败: ").size());
    // No folder is reported on failure, so the test finds it by looking for the one directory next
    // to the input file.
    EXPECT_EQ(r.output_dir, "");
    std::string jobdir;
    for (const auto& e : fs::directory_iterator(dir.path()))
        if (e.is_directory()) jobdir = e.path().u8string();
    ASSERT_FALSE(jobdir.empty());
    // Both folders exist because they are made before the workbook is loaded.
    EXPECT_TRUE(fs::is_empty(fs::u8path(vt::joined(jobdir, "原图"))));
    EXPECT_TRUE(fs::is_empty(fs::u8path(vt::joined(jobdir, "压缩后图片"))));
}

TEST_F(WorkbookJobTest, AWorkbookWithoutLinksIsStillSaved) {
    const std::string input = make(
        {{{"title", "A"}, {"cells", {{"C5", "plain"}}}}, {{"title", "B"}, {"cells", {{"A1", 1}}}}});
    RecordingReporter r;
    // Default parameters must make a valid job, including a height that is a whole number.
    job::WorkbookJob job(input, dir.str(), job::JobParams{}, r);
    job.run();
    ASSERT_TRUE(r.success) << r.message;
    // The summary is the last line, as the lists of failed and skipped cells are left out when
    // there is nothing to list.
    EXPECT_EQ(
        r.lines.back(),
        "\n处理完成:\n- 成功处理图片: 0 张\n- 处理失败: 0 张\n- 总计处理: 0 张\n- 输出目录: " +
            r.output_dir);
    EXPECT_TRUE(r.statuses.empty());
    std::string saved;
    // The saved workbook is the one regular file in the job folder; the picture folders are
    // directories.
    for (const auto& e : fs::directory_iterator(fs::u8path(r.output_dir)))
        if (e.is_regular_file()) saved = e.path().u8string();
    ASSERT_FALSE(saved.empty());
    json back = vt::read_back(saved);
    EXPECT_EQ(back["active"], 0);
    EXPECT_EQ(back["sheets"][1]["view"]["active_cell"], "A1");
}

TEST(WorkbookJob, HeightThatIsNoWholeNumberEndsBeforeAnyLine) {
    RecordingReporter r;
    // The height is checked first, so the workbook need not exist and no line is reported. The
    // caller still gets its one finish.
    job::WorkbookJob job("x.xlsx", "/tmp", job::JobParams{"abc", false, ""}, r);
    job.run();
    EXPECT_TRUE(r.lines.empty());
    EXPECT_EQ(r.finishes, 1);
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.message.rfind("处理失败: ", 0), 0u);
}

TEST(WorkbookJob, AddressRules) {
    // value is what the cell holds, link its hyperlink if it has one, and address the expected
    // result, empty when the cell is no link.
    struct Case {
        xlsx::CellValue value;
        std::optional<std::string> link;
        std::string address;
    };
    using V = xlsx::CellValue;
    // A cell with text is judged by that text alone, even if it is just blanks, and its hyperlink
    // is ignored. An empty text, a number, a boolean or no value lets the hyperlink speak; a
    // formula never does. Blanks around the address are removed, including the no-break and the
    // ideographic space, and the scheme must be in lower case.
    const std::vector<Case> cases = {
        {V::of_text(" http://a/x.png "), std::nullopt, "http://a/x.png"},
        {V::of_text("\u00a0https://a/x\u3000"), std::nullopt, "https://a/x"},
        {V::of_text("HTTP://a/x.png"), std::nullopt, ""},
        {V::of_text("word"), std::string("http://a/x.png"), ""},
        {V::of_text("   "), std::string("http://a/x.png"), ""},  // blanks are a non-empty text
        {V::of_formula("=A1"), std::string("http://a/x.png"), ""},
        {V::of_text(""), std::string(" http://a/x.png"), "http://a/x.png"},
        {V::of_number(3), std::string("http://a/x.png"), "http://a/x.png"},
        {V::of_boolean(true), std::string("https://a/x"), "https://a/x"},
        {V{}, std::string("http://a/x.png"), "http://a/x.png"},
        {V{}, std::string("mailto:a@b"), ""},
        {V{}, std::string(""), ""},
    };
    for (const auto& c : cases) {
        xlsx::Cell cell;
        cell.row = 1, cell.column = 1, cell.value = c.value, cell.hyperlink = c.link;
        EXPECT_EQ(job::cell_address(cell), c.address) << c.value.text;
    }
    EXPECT_EQ(job::count_addresses("http://a http://b"), 2);
    // Counts each start of an address, also one inside a parameter, so a count of 2 alone does not
    // mean two separate links.
    EXPECT_EQ(job::count_addresses("https://a?u=http://b"), 2);
    EXPECT_EQ(job::count_addresses("https://a/x.png"), 1);
}

TEST(WorkbookJob, ExtensionFromTheAddress) {
    // The extension comes from the last part of the path, after anything from "?", "#" or ";" on
    // is cut off, and keeps its case. For "/a/pic.PNG?x=1" that leaves "pic.PNG" and so ".PNG". A
    // dot in a folder name or at the very start of the name gives no extension, and the result is
    // then ".jpg".
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"http://h/a/pic.PNG?x=1", ".PNG"},
        {"http://h/a/pic", ".jpg"},
        {"http://h/a/", ".jpg"},
        {"http://h/a.b/pic", ".jpg"},
        {"http://h/p.webp;v=2", ".webp"},
        {"http://h/x.jpg#f.png", ".jpg"},
        {"http://h/.png", ".jpg"},
        {"http://h", ".jpg"},
    };
    for (const auto& [url, ext] : cases) EXPECT_EQ(job::url_extension(url), ext) << url;
}

TEST_F(WorkbookJobTest, OverlongAddressesFailTheirOwnCellsOnly) {
    // 30000 three-byte characters: a cell holds them, but not twice over, as
    // the per-cell failure text would; a hyperlink target has no such limit.
    std::string wide;
    for (int i = 0; i < 30000; ++i) wide += "\u56fe";
    // In the host part "[" opens an IPv6 address. As it is never closed, taking this address apart
    // fails before any request is made.
    const std::string unsplittable = "http://[" + wide + "/a.jpg";
    // Given as a hyperlink on a number cell, so the overlong text first reaches a cell through the
    // failure note.
    const std::string long_link = server.url("/" + std::string(140000, 'a') + ".jpg");
    const std::string input =
        make({{{"title", "S"},
               {"cells", {{"B2", unsplittable}, {"B3", 5}, {"B4", server.url("/a.png")}}},
               {"hyperlinks", {{"B3", long_link}}}}});
    RecordingReporter r;
    job::WorkbookJob job(input, dir.str(), job::JobParams{}, r);
    job.run();
    ASSERT_TRUE(r.success) << r.message;
    EXPECT_EQ(r.statuses.size(), 1u);  // the picture after them is still embedded

    std::string saved;
    for (const auto& e : fs::directory_iterator(fs::u8path(r.output_dir)))
        if (e.is_regular_file()) saved = e.path().u8string();
    json cells = vt::read_back(saved)["sheets"][0]["cells"];
    // Counts UTF-16 units in UTF-8 text. Continuation bytes add nothing, a lead byte adds 1, and
    // the lead byte of a four-byte character adds 2. The three bytes of U+56FE thus count 1, and
    // the four of U+1F600 count 2.
    auto utf16_units = [](const std::string& s) {
        size_t n = 0;
        for (unsigned char c : s) n += (c & 0xC0) != 0x80 ? (c >= 0xF0 ? 2 : 1) : 0;
        return n;
    };
    // A cell is read back as a pair of kind and value, so index 1 is the text.
    const std::string b2 = cells["B2"][1], b3 = cells["B3"][1];
    EXPECT_EQ(b2.rfind("处理图片时出错 ", 0), 0u);
    // The text is cut to exactly the limit, which works out because each character in it is a
    // single unit.
    EXPECT_EQ(utf16_units(b2), job::MAX_CELL_CHARS);
    const std::string b3_text = "[下载图片失败,请确定链接能在浏览器中打开]" + long_link;
    // Asks whether the full note starts with what the cell holds. An empty cell would pass this
    // too, so the length is checked next.
    EXPECT_EQ(b3_text.rfind(b3, 0), 0u);  // its beginning
    EXPECT_EQ(utf16_units(b3), job::MAX_CELL_CHARS);
    EXPECT_EQ(cells["B4"], json::array({"text", ""}));
}

TEST(WorkbookJob, CellTextsAreCutBetweenCharactersToWhatACellHolds) {
    const std::string fits(job::MAX_CELL_CHARS, 'x');
    // A text of exactly the limit is returned unchanged; one more character is dropped.
    EXPECT_EQ(job::fit_cell_text(fits), fits);
    EXPECT_EQ(job::fit_cell_text(fits + "y"), fits);
    // A character beyond the basic plane counts twice and is never split.
    const std::string emoji = "\U0001F600";
    // One unit is left free. The emoji needs two and is dropped whole, which leaves the text one
    // short of the limit, while U+56FE needs one and fits although it takes three bytes.
    const std::string almost(job::MAX_CELL_CHARS - 1, 'x');
    EXPECT_EQ(job::fit_cell_text(almost + emoji), almost);
    EXPECT_EQ(job::fit_cell_text(almost + "\u56fe"), almost + "\u56fe");
    EXPECT_EQ(job::fit_cell_text(""), "");
}
