// The CSV report of vantorix-cli: its fields and cell references, the
// program's --report over a workbook with every kind of link cell against a
// loopback server, the report paths refused because they would overwrite
// what the job reads or writes, and the report of jobs that lose a picture
// or fail after their cells (a full disk among them), read back with
// Python's csv module and LibreOffice.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/mount.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <set>

#include "cli/link_report.h"
#include "job/process_xlsx.h"
#include "tests/cli/report_fixture.h"
#include "tests/job/workbook_fixture.h"
#include "tests/support/fast_fetch.h"
#include "tests/support/http_server.h"
#include "tests/support/windows_skips.h"

using namespace vantorix;
namespace vt = vantorix::testing;
namespace fs = std::filesystem;
using json = nlohmann::json;
using Kind = job::LinkOutcome::Kind;

namespace {

const std::string html = "<!DOCTYPE html><html><body><p>no picture here</p></body></html>";

// A PNG made by Pillow through the workbook script.
std::string pillow_png(const vt::TempDir& scratch, int width = 60) {
    const auto path = scratch / "pillow.png";
    vt::make_workbook({{"pictures", {{{"path", path.u8string()}, {"size", {width, 40}}}}}},
                      scratch);
    std::string png = vt::read_file(path);
    fs::remove(path);
    return png;
}

// A loopback server with two pictures, a page without extension and an
// HTML page that calls itself a JPEG; any other path is missing.
struct Server {
    explicit Server(const vt::TempDir& scratch) {
        auto& r = server.routes();
        r.Get("/a.png",
              [png = pillow_png(scratch)](const httplib::Request&, httplib::Response& res) {
                  res.set_content(png, "image/png");
              });
        r.Get("/b.png",
              [png = pillow_png(scratch, 90)](const httplib::Request&, httplib::Response& res) {
                  res.set_content(png, "image/png");
              });
        r.Get("/page", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(html, "text/html");
        });
        r.Get("/html.jpg", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(html, "image/jpeg");
        });
        server.start();  // anything else: 404
    }
    std::string url(const std::string& path) const { return server.url(path); }
    vt::HttpServer server;
};

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.push_back(e.path().filename().u8string());
    std::sort(names.begin(), names.end());
    return names;
}

// The job folder the run made in `out`.
fs::path job_folder(const fs::path& out) {
    for (const auto& e : fs::directory_iterator(out))
        if (e.is_directory()) return e.path();
    ADD_FAILURE() << "no job folder in " << out;
    return {};
}

}  // namespace

TEST(LinkReport, FieldsAreQuotedAsRfc4180AndNeverTakenForFormulas) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"plain", "plain"},
        {"价格表", "价格表"},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\nlines", "\"two\nlines\""},
        {"cr\r\nlf", "\"cr\r\nlf\""},
        {"价格, \"A\"", "\"价格, \"\"A\"\"\""},
        {"=HYPERLINK(\"x\")", "\"'=HYPERLINK(\"\"x\"\")\""},
        {"+1", "'+1"},
        {"-1", "'-1"},
        {"@SUM", "'@SUM"},
        {"a=b", "a=b"},
        {"\t=1+1", "'\t=1+1"},
        {"\r-1", "\"'\r-1\""},
        {" -1", " -1"},
        {"坏\xFF表", "坏\xEF\xBF\xBD表"},
        {"\xC3(", "\xEF\xBF\xBD("},
        {"=\xE4\xB8", "'=\xEF\xBF\xBD"},
        {"\xFF,", "\"\xEF\xBF\xBD,\""},
    };
    for (const auto& [text, field] : cases) EXPECT_EQ(cli::csv_field(text), field) << text;
}

TEST(LinkReport, CellReferencesUseColumnLetters) {
    const std::vector<std::tuple<int, int, std::string>> cases = {
        {1, 1, "A1"},     {2, 2, "B2"},     {9, 26, "Z9"},
        {10, 27, "AA10"}, {3, 52, "AZ3"},   {4, 53, "BA4"},
        {5, 702, "ZZ5"},  {6, 703, "AAA6"}, {1048576, 16384, "XFD1048576"},
    };
    for (const auto& [row, column, ref] : cases)
        EXPECT_EQ(cli::cell_reference(row, column), ref) << row << "," << column;
}

TEST(LinkReport, EveryOutcomeHasItsOwnWord) {
    std::set<std::string> words;
    for (Kind k : {Kind::embedded, Kind::download_failed, Kind::picture_failed, Kind::cell_failed,
                   Kind::not_picture, Kind::download_missing, Kind::passed_over})
        words.insert(cli::outcome_text(k));
    EXPECT_EQ(words.size(), 7u);
    EXPECT_EQ(words.count("已嵌入"), 1u);
    EXPECT_EQ(words.count(""), 0u);
}

// The program itself over one workbook with every outcome a server can
// cause, in a sheet whose title holds a comma, quotes and Chinese.
TEST(CliReport, OneRowPerLinkCellInTheOrderOfTheJob) {
    vt::TempDir dir;
    Server server(dir);
    const std::string title = "价格, \"A\"";
    const std::string odd_url = server.url("/a.png?tag=红,蓝");
    const json sheet1 = {{"title", title},
                         {"cells",
                          {{"A1", "name"},
                           {"B2", server.url("/a.png")},
                           {"B3", server.url("/missing.png")},
                           {"B4", server.url("/page")},
                           {"B5", server.url("/html.jpg")},
                           {"B6", "http://[::1/a.jpg"},
                           {"B7", server.url("/a.png") + " " + server.url("/a.png")},
                           {"C8", odd_url}}}};
    const json sheet2 = {{"title", "第二页"}, {"cells", {{"AA3", server.url("/a.png")}}}};
    const std::string input = (dir / fs::u8path("商品.xlsx")).u8string();
    vt::make_workbook({{"path", input}, {"sheets", {sheet1, sheet2}}}, dir);
    fs::create_directory(dir / "out");
    const fs::path report = dir / fs::u8path("报告.csv");
    vt::write_file(report, "an earlier report");

    auto run = vt::run_process(
        {VANTORIX_CLI, input, (dir / "out").u8string(), "--report", report.u8string()}, {}, 120);
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("报告已保存为: " + report.u8string()), std::string::npos) << run.out;

    const vt::CsvRows rows = vt::read_report(report.u8string());
    ASSERT_EQ(rows.size(), 10u)
        << "header, seven link cells, B7 passed over (it holds two addresses) and the job's row";
    EXPECT_EQ(rows[0], vt::REPORT_HEADER);
    for (const auto& row : rows) ASSERT_EQ(row.size(), 7u);
    struct Expected {
        std::string sheet, cell, url, outcome;
    };
    const std::vector<Expected> expected = {
        {title, "B2", server.url("/a.png"), "已嵌入"},
        {title, "B3", server.url("/missing.png"), "下载失败"},
        {title, "B4", server.url("/page"), "非图片，已跳过"},
        {title, "B5", server.url("/html.jpg"), "图片处理失败"},
        {title, "B6", "http://[::1/a.jpg", "处理出错"},
        {title, "B7", server.url("/a.png") + " " + server.url("/a.png"), "已跳过"},
        {title, "C8", odd_url, "已嵌入"},
        {"第二页", "AA3", server.url("/a.png"), "已嵌入"},
    };
    for (size_t i = 0; i < expected.size(); ++i) {
        const auto& row = rows[i + 1];
        EXPECT_EQ(row[0], expected[i].sheet) << i;
        EXPECT_EQ(row[1], expected[i].cell) << i;
        EXPECT_EQ(row[2], expected[i].url) << i;
        EXPECT_EQ(row[3], expected[i].outcome) << i;
    }
    // Reasons: only failures give one.
    EXPECT_EQ(rows[1][4], "");
    EXPECT_NE(rows[2][4].find("404"), std::string::npos) << rows[2][4];
    EXPECT_EQ(rows[3][4], "");
    EXPECT_NE(rows[4][4], "");
    EXPECT_NE(rows[5][4], "");
    EXPECT_EQ(rows[6][4], "含多个链接");
    // File names: those the job folder holds, the sheet title's comma kept.
    const fs::path job = job_folder(dir / "out");
    EXPECT_EQ(rows[1][5], "2_B_价格,__A_.png");
    EXPECT_EQ(rows[1][6], "2_B_价格,__A_.png");
    EXPECT_EQ(rows[8][5], "3_AA_第二页.png");
    for (size_t i : {1u, 7u, 8u}) {
        EXPECT_TRUE(fs::is_regular_file(job / fs::u8path("原图") / fs::u8path(rows[i][5])))
            << rows[i][5];
        EXPECT_TRUE(fs::is_regular_file(job / fs::u8path("压缩后图片") / fs::u8path(rows[i][6])))
            << rows[i][6];
    }
    EXPECT_NE(rows[4][5], "");  // the HTML was downloaded, then failed as a picture
    EXPECT_TRUE(fs::is_regular_file(job / fs::u8path("原图") / fs::u8path(rows[4][5])))
        << rows[4][5];
    for (size_t i : {2u, 3u, 5u, 6u}) EXPECT_EQ(rows[i][5] + rows[i][6], "") << i;
    EXPECT_EQ(rows[9],
              (std::vector<std::string>{"[任务]", "", "", "任务完成", "任务完成", "", ""}));

    // The earlier report was replaced whole; nothing else is left beside it.
    EXPECT_EQ(names_in(dir.path()),
              (std::vector<std::string>{"layout.json", "out", "商品.xlsx", "报告.csv"}));
}

// Every kind of cell that holds an address but is passed over has a row
// saying why, and the list at the end of the job counts the same cells.
// With --follow-linked-text the link behind words is taken instead.
TEST(CliReport, EveryCellPassedOverHasARowWithItsReason) {
    vt::TempDir dir;
    Server server(dir);
    const std::string a = server.url("/a.png");
    const std::string input = (dir / fs::u8path("商品.xlsx")).u8string();
    vt::make_workbook({{"path", input},
                       {"sheets",
                        {{{"title", "S"},
                          {"cells",
                           {{"A1", "name"},
                            {"B2", "查看图片"},
                            {"B3", a},
                            {"B4", a + " " + a},
                            {"B5", "=HYPERLINK(\"" + a + "\",\"图\")"},
                            {"B6", "HTTPS://" + a.substr(7)},
                            {"B7", "图片见 " + a},
                            {"B8", a}}},
                          {"hyperlinks", {{"B2", a}}},
                          {"hidden_rows", {3}}}}}},
                      dir);
    struct Case {
        std::vector<std::string> extra;
        std::vector<std::vector<std::string>> rows;  // cell, outcome, reason
        std::string list;
    };
    const Case cases[] = {
        {{},
         {{"B2", "已跳过", "带文字的超链接"},
          {"B3", "已跳过", "隐藏行"},
          {"B4", "已跳过", "含多个链接"},
          {"B5", "已跳过", "公式"},
          {"B6", "已跳过", "链接格式不符"},
          {"B7", "已跳过", "链接格式不符"},
          {"B8", "已嵌入", ""}},
         "已跳过的单元格 (6 个): 带文字的超链接 1 个，隐藏行 1 个，含多个链接 1 个，公式 1 "
         "个，链接格式不符 2 个"},
        {{"--follow-linked-text"},
         {{"B2", "已嵌入", ""},
          {"B3", "已跳过", "隐藏行"},
          {"B4", "已跳过", "含多个链接"},
          {"B5", "已跳过", "公式"},
          {"B6", "已跳过", "链接格式不符"},
          {"B7", "已跳过", "链接格式不符"},
          {"B8", "已嵌入", ""}},
         "已跳过的单元格 (5 个): 隐藏行 1 个，含多个链接 1 个，公式 1 个，链接格式不符 2 个"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extra.empty() ? "default" : c.extra[0]);
        const fs::path out = dir / ("out" + std::to_string(c.extra.size()));
        fs::create_directory(out);
        const fs::path report = dir / ("报告" + std::to_string(c.extra.size()) + ".csv");
        std::vector<std::string> argv = {VANTORIX_CLI, input, out.u8string(), "--report",
                                         report.u8string()};
        argv.insert(argv.end(), c.extra.begin(), c.extra.end());
        auto run = vt::run_process(argv, {}, 120);
        ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
        const vt::CsvRows rows = vt::read_report(report.u8string());
        ASSERT_EQ(rows.size(), c.rows.size() + 2) << "header, one row per cell, the job's row";
        for (std::size_t i = 0; i < c.rows.size(); ++i) {
            const auto& row = rows[i + 1];
            EXPECT_EQ(row[0], "S");
            EXPECT_EQ((std::vector<std::string>{row[1], row[3], row[4]}), c.rows[i]);
        }
        EXPECT_EQ(rows[2][2], a);            // the hidden row's address
        EXPECT_EQ(rows[3][2], a + " " + a);  // both addresses
        // The list at the end: the counts per reason, then one line per cell.
        const std::size_t list = run.out.find(c.list + "\n");
        ASSERT_NE(list, std::string::npos) << run.out;
        std::size_t cells = 0;
        std::size_t at = list + c.list.size() + 1;
        for (std::size_t end; run.out.compare(at, 2, "- ") == 0; at = end + 1, ++cells)
            end = run.out.find('\n', at);
        EXPECT_EQ(cells, c.extra.empty() ? 6u : 5u);
    }
}

TEST(CliReport, AFailedJobStillWritesItsReport) {
    vt::TempDir dir;
    vt::write_file(dir / "bad.xlsx", "not a workbook");
    const fs::path report = dir / "r.csv";
    vt::write_file(report, "old");
    auto run = vt::run_process(
        {VANTORIX_CLI, (dir / "bad.xlsx").u8string(), dir.str(), "--report", report.u8string()});
    EXPECT_EQ(run.exit_code, 1);
    const vt::CsvRows rows = vt::read_report(report.u8string());
    ASSERT_EQ(rows.size(), 2u) << "the header and the job's row";
    EXPECT_EQ(rows[0], vt::REPORT_HEADER);
    EXPECT_EQ(rows[1],
              (std::vector<std::string>{"[任务]", "", "", "任务失败", rows[1][4], "", ""}));
    EXPECT_EQ(rows[1][4].rfind("处理失败: ", 0), 0u) << rows[1][4];
    EXPECT_NE(run.out.find("❌ 处理失败: " + rows[1][4]), std::string::npos) << run.out;
}

namespace {

// A small tmpfs mounted at `at` for one test, unmounted when it goes.
#ifdef _WIN32
constexpr unsigned long READ_ONLY = 1;
struct SmallDisk {
    SmallDisk(const fs::path& at, const std::string&, unsigned long = 0) : path(at) {}
    std::string why = "Windows has no tmpfs";
#else
constexpr unsigned long READ_ONLY = MS_RDONLY;
struct SmallDisk {
    SmallDisk(const fs::path& at, const std::string& options, unsigned long flags = 0) : path(at) {
        fs::create_directories(at);
        mounted = ::mount("tmpfs", at.c_str(), "tmpfs", flags, options.c_str()) == 0;
        if (!mounted) why = std::strerror(errno);
    }
    ~SmallDisk() {
        if (mounted) ::umount2(path.c_str(), MNT_DETACH);
    }
    std::string why;
#endif
    fs::path path;
    bool mounted = false;
};

// Runs the program with `args`; it must refuse them with exit status 2 and
// an error line that begins with `error`, before anything is made.
void expect_refused(const std::vector<std::string>& args, const std::string& error) {
    auto run = vt::run_process(args);
    EXPECT_EQ(run.exit_code, 2) << args.back() << "\n" << run.out << run.err;
    EXPECT_EQ(run.out, "") << "the job never started";
    EXPECT_EQ(run.err.rfind("错误: " + error, 0), 0u) << args.back() << "\n" << run.err;
}

}  // namespace

// Report paths that would overwrite the workbook the job reads (under any
// spelling or link), fall in a job folder, or cannot be written: all
// refused before the job makes anything.
TEST(CliReport, AReportThatWouldHarmTheJobOrCannotBeWrittenIsRefusedBeforeTheJob) {
    vt::TempDir dir;
    const fs::path input = dir / "a.xlsx";
    vt::write_file(input, "not looked at");
    fs::create_directory(dir / "out");
    fs::create_directory(dir / "folder.csv");
    fs::create_directory(dir / "sub");
#ifndef _WIN32  // see NO_SYMBOLIC_LINKS_ON_WINDOWS
    fs::create_symlink(input, dir / "link.csv");
#endif
    fs::create_hard_link(input, dir / "hard.csv");
    const fs::path job_like = dir / "out" / "a_20250101_120000";
    fs::create_directory(job_like);
    const auto before = names_in(dir.path());

    const std::string workbook = "报告不能写到要处理的工作簿上";
    const std::vector<std::pair<fs::path, std::string>> cases = {
        {dir / "no such folder" / "r.csv", "报告所在的文件夹不存在"},
        {dir / "folder.csv", "报告路径是一个文件夹"},
        {dir / "out", "报告路径是一个文件夹"},
        {input, workbook},
        {dir / "." / "a.xlsx", workbook},
        {dir / "sub" / ".." / "a.xlsx", workbook},
#ifndef _WIN32
        {dir / "link.csv", workbook},
#endif
        {dir / "hard.csv", workbook},
        {job_like / "r.csv", "报告不能写在任务文件夹中"},
#ifndef _WIN32
        // Root may write anywhere the permission bits say, but not here.
        {"/proc/r.csv", "报告所在的文件夹无法写入"},
#endif
    };
    for (const auto& [report, error] : cases)
        expect_refused({VANTORIX_CLI, input.u8string(), (dir / "out").u8string(), "--report",
                        report.u8string()},
                       error);
#ifndef _WIN32  // run_process starts the program in the test's folder
    // Relative spellings, from the workbook's folder.
    for (const std::string report : {"a.xlsx", "./a.xlsx", "sub/../a.xlsx", "./sub/../link.csv"})
        expect_refused({"/bin/sh", "-c", "cd \"$0\" && exec \"$1\" ./a.xlsx out --report \"$2\"",
                        dir.str(), VANTORIX_CLI, report},
                       workbook);
#endif

    EXPECT_EQ(vt::read_file(input), "not looked at");
    EXPECT_EQ(names_in(dir.path()), before);
    EXPECT_EQ(names_in(dir / "out"), std::vector<std::string>{job_like.filename().u8string()})
        << "no job folder was made";
    EXPECT_TRUE(fs::is_empty(job_like));
}

TEST(CliReport, AFolderOnAReadOnlyDiskIsRefusedBeforeTheJob) {
    vt::TempDir dir;
    SmallDisk disk(dir / "ro", "size=1m", READ_ONLY);
    if (!disk.mounted) GTEST_SKIP() << "cannot mount a read-only tmpfs here: " << disk.why;
    vt::write_file(dir / "a.xlsx", "not looked at");
    fs::create_directory(dir / "out");
    expect_refused(
        {VANTORIX_CLI, (dir / "a.xlsx").u8string(), (dir / "out").u8string(), "--report",
         (disk.path / "r.csv").u8string()},
        "报告所在的文件夹无法写入: " + disk.path.u8string() + "（" + std::strerror(EROFS) + "）\n");
    EXPECT_TRUE(fs::is_empty(dir / "out"));
}

namespace {

// Collects the job's outcomes into a report, and lets a test act when the
// job sends a line.
struct ReportingReporter : job::JobReporter {
    cli::LinkReport report;
    std::function<void(const std::string&)> on_line;
    std::vector<job::LinkOutcome> done;
    bool success = false;
    std::string message, output_dir;

    void progress(const std::string& text) override {
        if (on_line) on_line(text);
    }
    void status(const job::JobStatus&) override {}
    void finish(bool ok, const std::string& msg, const std::string& dir) override {
        success = ok;
        message = msg;
        output_dir = dir;
        report.end(ok ? cli::JobEnd::finished : cli::JobEnd::failed, msg);
    }
    void link_done(const job::LinkOutcome& o) override {
        done.push_back(o);
        report.add(o);
    }
    void link_revised(const job::LinkOutcome& o) override { report.revise(o); }
};

}  // namespace

// A downloaded picture that is gone before the job looks for it, and a
// compressed one that changes before the save reads it: both end up in the
// report as what they became.
TEST(CliReport, LostPicturesAreReportedAsWhatTheyBecame) {
    vt::TempDir dir;
    vt::FastFetch fast;
    Server server(dir);
    const std::string input = (dir / "s.xlsx").u8string();
    vt::make_workbook({{"path", input},
                       {"sheets",
                        {{{"title", "S"},
                          {"cells",
                           {{"B2", server.url("/a.png")},
                            {"B3", server.url("/a.png")},
                            {"B4", server.url("/b.png")}}}}}}},
                      dir);
    ReportingReporter r;
    std::string planned;
    r.on_line = [&](const std::string& line) {
        const std::string marker = " 保存到: ";
        if (line.rfind("准备下载图片: ", 0) == 0)
            planned = line.substr(line.find(marker) + marker.size());
        if (line == "下载图片成功" && fs::u8path(planned).filename() == "3_B_S.png")
            fs::remove(fs::u8path(planned));
        if (line == "\n开始保存Excel文件...")
            vt::write_file(job_folder(dir / "out") / fs::u8path("压缩后图片") / "4_B_S.png",
                           "changed");
    };
    fs::create_directory(dir / "out");
    job::WorkbookJob job(input, (dir / "out").u8string(), job::JobParams{}, r);
    job.run();
    ASSERT_TRUE(r.success) << r.message;
    ASSERT_EQ(r.done.size(), 3u);
    EXPECT_EQ(r.done[1].kind, Kind::download_missing);
    EXPECT_EQ(r.done[2].kind, Kind::embedded) << "only the save finds the change";

    r.report.write((dir / "r.csv").u8string());
    const vt::CsvRows rows = vt::read_report((dir / "r.csv").u8string());
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[1][3], "已嵌入");
    EXPECT_EQ(rows[2][1], "B3");
    EXPECT_EQ(rows[2][3], "下载后文件缺失");
    EXPECT_NE(rows[2][4].find("3_B_S.png"), std::string::npos) << rows[2][4];
    EXPECT_EQ(rows[2][5] + rows[2][6], "");
    EXPECT_EQ(rows[3][1], "B4");
    EXPECT_EQ(rows[3][3], "图片处理失败");
    EXPECT_NE(rows[3][4], "");
    EXPECT_EQ(rows[3][2], server.url("/b.png")) << "the address stays";
    EXPECT_EQ(rows[3][6], "4_B_S.png");
    EXPECT_EQ(rows[4],
              (std::vector<std::string>{"[任务]", "", "", "任务完成", "任务完成", "", ""}));
}

// The save fails after every cell was done (the job folder was moved away):
// the report still holds each cell, and the picture placed is in no
// workbook.
TEST(CliReport, AJobThatFailsAtTheSaveKeepsTheRowsOfItsCells) {
    vt::TempDir dir;
    vt::FastFetch fast;
    Server server(dir);
    const std::string input = (dir / "s.xlsx").u8string();
    vt::make_workbook({{"path", input},
                       {"sheets",
                        {{{"title", "一"},
                          {"cells", {{"B2", server.url("/a.png")}, {"B3", server.url("/x.png")}}}},
                         {{"title", "二"}, {"cells", {{"C2", server.url("/page")}}}}}}},
                      dir);
    fs::create_directory(dir / "out");
    ReportingReporter r;
    r.on_line = [&](const std::string& line) {
        if (line != "\n开始保存Excel文件...") return;
        const fs::path job = job_folder(dir / "out");
        fs::rename(job, dir / "moved");
    };
    job::WorkbookJob job(input, (dir / "out").u8string(), job::JobParams{}, r);
    job.run();
    ASSERT_FALSE(r.success);
    EXPECT_EQ(r.message.rfind("处理失败: ", 0), 0u) << r.message;

    const fs::path report = dir / "r.csv";
    r.report.write(report.u8string());
    const vt::CsvRows rows = vt::read_report(report.u8string());
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[1], (std::vector<std::string>{"一", "B2", server.url("/a.png"), "未保存",
                                                 r.message, "2_B_一.png", "2_B_一.png"}));
    EXPECT_EQ(rows[2][3], "下载失败");
    EXPECT_EQ(rows[3], (std::vector<std::string>{"二", "C2", server.url("/page"), "非图片，已跳过",
                                                 "", "", ""}));
    EXPECT_EQ(rows[4], (std::vector<std::string>{"[任务]", "", "", "任务失败", r.message, "", ""}));
}

// After the job, the report may not land in the folder the job made (its
// files included, under any spelling) nor on the workbook it read.
TEST(LinkReport, NeverLandsInTheJobFolderOrOnTheWorkbook) {
    vt::TempDir dir;
    vt::FastFetch fast;
    Server server(dir);
    const std::string input = (dir / "s.xlsx").u8string();
    vt::make_workbook({{"path", input},
                       {"sheets", {{{"title", "S"}, {"cells", {{"B2", server.url("/a.png")}}}}}}},
                      dir);
    fs::create_directory(dir / "out");
    ReportingReporter r;
    job::WorkbookJob job(input, (dir / "out").u8string(), job::JobParams{}, r);
    job.run();
    ASSERT_TRUE(r.success) << r.message;
    const fs::path folder = fs::u8path(job.output_dir());
    fs::path result;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().extension() == ".xlsx") result = e.path();
    ASSERT_FALSE(result.empty());
    fs::create_hard_link(input, dir / "hard.csv");
    std::vector<fs::path> in_the_job = {folder / "r.csv", folder / fs::u8path("原图") / "r.csv",
                                        folder / fs::u8path("压缩后图片") / "2_B_S.png", result,
                                        dir / "out" / ".." / "out" / folder.filename() / "r.csv"};
#ifndef _WIN32  // see NO_SYMBOLIC_LINKS_ON_WINDOWS
    fs::create_directory_symlink(folder, dir / "job-link");
    in_the_job.push_back(dir / "job-link" / "r.csv");
#endif

    for (const fs::path& report : in_the_job)
        EXPECT_EQ(cli::report_landing_problem(report.u8string(), input, job.output_dir())
                      .rfind("报告不能写在任务文件夹中: ", 0),
                  0u)
            << report;
    EXPECT_EQ(cli::report_landing_problem(folder.u8string(), input, job.output_dir()),
              "报告路径是一个文件夹: " + folder.u8string());
    for (const fs::path& report : {fs::u8path(input), dir / "hard.csv"})
        EXPECT_EQ(cli::report_landing_problem(report.u8string(), input, job.output_dir()),
                  "报告不能写到要处理的工作簿上: " + report.u8string());
    for (const fs::path& report : {dir / "r.csv", dir / "out" / "r.csv", dir / "job-link.csv"})
        EXPECT_EQ(cli::report_landing_problem(report.u8string(), input, job.output_dir()), "")
            << report;
}

// The job's row comes last, in the same seven columns; a failed job saved
// no workbook, so the pictures it placed are reported as not saved.
TEST(LinkReport, TheLastRowTellsHowTheJobEnded) {
    using cli::JobEnd;
    const std::string failure =
        "处理失败: 保存工作簿失败: 写入临时文件失败, No space left on device";
    const std::vector<std::tuple<JobEnd, std::string, std::string, std::string>> cases = {
        {JobEnd::finished, "任务完成", "任务完成", "已嵌入"},
        {JobEnd::stopped, "任务已停止，已保存已处理的部分", "任务已停止，部分完成", "已嵌入"},
        {JobEnd::failed, failure, "任务失败", "未保存"},
    };
    vt::TempDir dir;
    for (const auto& [how, message, word, embedded] : cases) {
        cli::LinkReport report;
        report.add({"S", 2, 2, "http://h/a.png", Kind::embedded, "图片压缩失败，已使用原图",
                    "/j/原图/2_B_S.png", ""});
        report.add({"S", 3, 2, "http://h/b.png", Kind::download_failed, "HTTP 404", "", ""});
        report.add({"S", 4, 2, "http://h/c.png", Kind::embedded, "", "/j/原图/4_B_S.png",
                    "/j/压缩后图片/4_B_S.png"});
        report.revise({"S", 4, 2, "", Kind::picture_failed, "文件已改变", "", ""});
        report.end(how, message);
        const fs::path path = dir / "r.csv";
        report.write(path.u8string());
        const vt::CsvRows rows = vt::read_report(path.u8string());
        ASSERT_EQ(rows.size(), 5u) << word;
        for (const auto& row : rows) EXPECT_EQ(row.size(), 7u) << word;
        const bool failed = how == JobEnd::failed;
        EXPECT_EQ(rows[1], (std::vector<std::string>{"S", "B2", "http://h/a.png", embedded,
                                                     failed ? failure : "图片压缩失败，已使用原图",
                                                     "2_B_S.png", ""}));
        EXPECT_EQ(rows[2][3], "下载失败") << word;
        EXPECT_EQ(rows[3][3], "图片处理失败") << word;
        EXPECT_EQ(rows[3][4], "文件已改变") << word;
        EXPECT_EQ(rows[4], (std::vector<std::string>{"[任务]", "", "", word, message, "", ""}));
    }
}

namespace {

bool have_soffice() {
    return vt::host_has_program("soffice");
}

}  // namespace

// LibreOffice opens a report whose fields begin as a formula or a number
// would, or hold invalid UTF-8, and reads every field as the text it is.
TEST(LinkReport, LibreOfficeReadsEveryFieldAsText) {
    if (!have_soffice()) GTEST_SKIP() << "soffice is not installed";
    const std::vector<std::string> risky = {
        "=1+1",   "+1",   "-1",     "@SUM(1)", "=HYPERLINK(\"http://x\")",
        "\t=1+1", "\t-1", "\r=1+1", "\r2",     "-2+3"};
    vt::TempDir dir;
    cli::LinkReport report;
    for (size_t i = 0; i < risky.size(); ++i)
        report.add({risky[i], static_cast<int>(i + 2), 2, risky[(i + 1) % risky.size()],
                    Kind::download_failed, risky[(i + 2) % risky.size()] + "\xFF", "", ""});
    report.end(cli::JobEnd::finished, "-1");
    const fs::path csv = dir / "report.csv";
    report.write(csv.u8string());

    auto lo = vt::run_process(
        {"soffice", "--headless", "--norestore",
         "-env:UserInstallation=file://" + vt::host_path((dir / "profile").u8string()),
         "--infilter=CSV:44,34,76,1", "--convert-to", "xlsx", "--outdir", (dir / "lo").u8string(),
         csv.u8string()},
        {}, 180);
    ASSERT_EQ(lo.exit_code, 0) << lo.err;
    const json back = vt::read_back((dir / "lo" / "report.xlsx").u8string());
    ASSERT_EQ(back["sheets"].size(), 1u);
    const json& cells = back["sheets"][0]["cells"];
    // As LibreOffice shows it: the leading "'" kept, a carriage return inside
    // a field read as a line break.
    auto shown = [](std::string text) {
        for (char& c : text)
            if (c == '\r') c = '\n';
        return "'" + text;
    };
    for (size_t i = 0; i < risky.size(); ++i) {
        const std::string row = std::to_string(i + 2);
        EXPECT_EQ(cells["A" + row], json::array({"text", shown(risky[i])})) << row;
        EXPECT_EQ(cells["C" + row], json::array({"text", shown(risky[(i + 1) % risky.size()])}))
            << row;
        EXPECT_EQ(cells["E" + row],
                  json::array({"text", shown(risky[(i + 2) % risky.size()]) + "\xEF\xBF\xBD"}))
            << row;
    }
    const std::string last = std::to_string(risky.size() + 2);
    EXPECT_EQ(cells["E" + last], json::array({"text", "'-1"}));
    for (const auto& [ref, value] : cells.items())
        EXPECT_EQ(value[0], "text") << ref << " " << value.dump();
}

// A workbook whose sheet title and link text hold bytes that are no UTF-8
// (patched into the XML after openpyxl wrote it): the report stays valid
// UTF-8, with U+FFFD for each bad part.
TEST(CliReport, InvalidUtf8FromTheWorkbookBecomesReplacementCharacters) {
    vt::TempDir dir;
    Server server(dir);
    const std::string input = (dir / "bad.xlsx").u8string();
    vt::make_workbook(
        {{"path", input},
         {"sheets", {{{"title", "Bad"}, {"cells", {{"B2", server.url("/a.png?t=XYZ")}}}}}}},
        dir);
    auto hex = [](const std::string& bytes) {
        static const char digits[] = "0123456789abcdef";
        std::string out;
        for (unsigned char c : bytes) out += {digits[c >> 4], digits[c & 15]};
        return out;
    };
    for (const auto& [part, from, to] :
         std::vector<std::tuple<std::string, std::string, std::string>>{
             {"xl/workbook.xml", "name=\"Bad\"", "name=\"Bad\xFF\""},
             {"xl/worksheets/sheet1.xml", "?t=XYZ", "?t=\xC3(\xE4\xB8"}}) {
        auto patch = vt::run_process(
            {VANTORIX_TEST_PYTHON, CLI_TEST_DIR "/patch_zip.py", input, part, hex(from), hex(to)});
        ASSERT_EQ(patch.exit_code, 0) << patch.err;
    }
    fs::create_directory(dir / "out");
    const fs::path report = dir / "r.csv";
    auto run = vt::run_process(
        {VANTORIX_CLI, input, (dir / "out").u8string(), "--report", report.u8string()});
    ASSERT_EQ(run.exit_code, 0) << "the reader takes the workbook\n" << run.out << run.err;

    const vt::CsvRows rows = vt::read_report(report.u8string());  // decodes strictly as UTF-8
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[1][0], "Bad\xEF\xBF\xBD");
    EXPECT_EQ(rows[1][1], "B2");
    EXPECT_EQ(rows[1][2], server.url("/a.png?t=") + "\xEF\xBF\xBD(\xEF\xBF\xBD");
    EXPECT_EQ(rows[1][3], "已嵌入") << rows[1][4];
    // File names take "_" for bytes that are not UTF-8.
    EXPECT_EQ(rows[1][5], "2_B_Bad_.png");
    EXPECT_TRUE(fs::is_regular_file(job_folder(dir / "out") / fs::u8path("原图") / "2_B_Bad_.png"));
    EXPECT_EQ(rows[2][0], "[任务]");
}

// The disk of the output folder fills up during the save: the pictures fit,
// the result workbook does not. The job fails, and the report says that the
// pictures it placed are in no workbook, and ends with the job's failure.
TEST(CliReport, AFullDiskAtTheSaveLeavesNoPictureReportedAsEmbedded) {
    vt::TempDir dir;
    Server server(dir);
    // Beside its two link cells the workbook holds about 650 KB of text that
    // does not compress: a save in the job folder needs about twice that
    // (the copy of the input, then the package libzip writes beside it).
    std::mt19937 random(7);
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    json data = json::object();
    for (int row = 1; row <= 28; ++row) {
        std::string text(32000, ' ');
        for (char& c : text) c = alphabet[random() % alphabet.size()];
        data["A" + std::to_string(row)] = text;
    }
    const std::string input = (dir / "big.xlsx").u8string();
    vt::make_workbook({{"path", input},
                       {"sheets",
                        {{{"title", "S"},
                          {"cells", {{"B2", server.url("/a.png")}, {"B3", server.url("/b.png")}}}},
                         {{"title", "data"}, {"cells", data}}}}},
                      dir);
    const auto input_size = fs::file_size(input);
    ASSERT_GT(input_size, 600'000u);
    ASSERT_LT(input_size, 900'000u);
    SmallDisk disk(dir / "out", "size=1m");
    if (!disk.mounted) GTEST_SKIP() << "cannot mount a tmpfs here: " << disk.why;

    const fs::path report = dir / "r.csv";
    auto run = vt::run_process(
        {VANTORIX_CLI, input, disk.path.u8string(), "--report", report.u8string()}, {}, 120);
    EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
    EXPECT_NE(run.out.find("❌ 处理失败: 处理失败: 保存工作簿失败"), std::string::npos) << run.out;
    const fs::path job = job_folder(disk.path);
    for (const auto& e : fs::recursive_directory_iterator(job))
        EXPECT_NE(e.path().extension(), ".xlsx") << "no workbook was saved: " << e.path();
    EXPECT_TRUE(fs::is_regular_file(job / fs::u8path("原图") / "2_B_S.png"));

    const vt::CsvRows rows = vt::read_report(report.u8string());
    ASSERT_GE(rows.size(), 3u);
    const std::string failure = rows[1][4];
    EXPECT_EQ(failure.rfind("处理失败: 保存工作簿失败", 0), 0u) << failure;
    EXPECT_EQ(rows[1], (std::vector<std::string>{"S", "B2", server.url("/a.png"), "未保存", failure,
                                                 "2_B_S.png", "2_B_S.png"}));
    EXPECT_EQ(rows[2], (std::vector<std::string>{"S", "B3", server.url("/b.png"), "未保存", failure,
                                                 "3_B_S.png", "3_B_S.png"}));
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[3], (std::vector<std::string>{"[任务]", "", "", "任务失败", failure, "", ""}));
}
