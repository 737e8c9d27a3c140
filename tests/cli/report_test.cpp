// The CSV report of vantorix-cli: its fields and cell references, the
// program's --report over a workbook with every kind of link cell against a
// loopback server, and the report of jobs that lose a picture or fail after
// their cells, read back with Python's csv module.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>

#include "cli/link_report.h"
#include "job/process_xlsx.h"
#include "tests/cli/report_fixture.h"
#include "tests/job/workbook_fixture.h"
#include "tests/support/fast_fetch.h"
#include "tests/support/http_server.h"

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
    vt::make_workbook({{"pictures", {{{"path", path.string()}, {"size", {width, 40}}}}}}, scratch);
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
                   Kind::not_picture, Kind::download_missing})
        words.insert(cli::outcome_text(k));
    EXPECT_EQ(words.size(), 6u);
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
    const std::string input = (dir / "商品.xlsx").string();
    vt::make_workbook({{"path", input}, {"sheets", {sheet1, sheet2}}}, dir);
    fs::create_directory(dir / "out");
    const fs::path report = dir / "报告.csv";
    vt::write_file(report, "an earlier report");

    auto run = vt::run_process(
        {VANTORIX_CLI, input, (dir / "out").string(), "--report", report.string()}, {}, 120);
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("报告已保存为: " + report.string()), std::string::npos) << run.out;

    const vt::CsvRows rows = vt::read_report(report.string());
    ASSERT_EQ(rows.size(), 8u) << "header and seven link cells (B7 holds two addresses)";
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
    // File names: those the job folder holds, the sheet title's comma kept.
    const fs::path job = job_folder(dir / "out");
    EXPECT_EQ(rows[1][5], "2_B_价格,__A_.png");
    EXPECT_EQ(rows[1][6], "2_B_价格,__A_.png");
    EXPECT_EQ(rows[7][5], "3_AA_第二页.png");
    for (size_t i : {1u, 6u, 7u}) {
        EXPECT_TRUE(fs::is_regular_file(job / "原图" / fs::u8path(rows[i][5]))) << rows[i][5];
        EXPECT_TRUE(fs::is_regular_file(job / "压缩后图片" / fs::u8path(rows[i][6]))) << rows[i][6];
    }
    EXPECT_NE(rows[4][5], "");  // the HTML was downloaded, then failed as a picture
    EXPECT_TRUE(fs::is_regular_file(job / "原图" / fs::u8path(rows[4][5]))) << rows[4][5];
    for (size_t i : {2u, 3u, 5u}) EXPECT_EQ(rows[i][5] + rows[i][6], "") << i;

    // The earlier report was replaced whole; nothing else is left beside it.
    EXPECT_EQ(names_in(dir.path()),
              (std::vector<std::string>{"layout.json", "out", "商品.xlsx", "报告.csv"}));
}

TEST(CliReport, AFailedJobStillWritesItsReport) {
    vt::TempDir dir;
    vt::write_file(dir / "bad.xlsx", "not a workbook");
    const fs::path report = dir / "r.csv";
    vt::write_file(report, "old");
    auto run = vt::run_process(
        {VANTORIX_CLI, (dir / "bad.xlsx").string(), dir.str(), "--report", report.string()});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(vt::read_report(report.string()), vt::CsvRows{vt::REPORT_HEADER});
}

TEST(CliReport, AReportThatCannotBeWrittenIsRefusedBeforeTheJob) {
    vt::TempDir dir;
    vt::write_file(dir / "a.xlsx", "not looked at");
    fs::create_directory(dir / "folder.csv");
    for (const fs::path& report : {dir / "no such folder" / "r.csv", dir / "folder.csv"}) {
        auto run = vt::run_process(
            {VANTORIX_CLI, (dir / "a.xlsx").string(), dir.str(), "--report", report.string()});
        EXPECT_EQ(run.exit_code, 2) << report;
        EXPECT_EQ(run.out, "") << "the job never started";
        EXPECT_EQ(run.err.rfind("错误: 报告", 0), 0u) << run.err;
    }
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"a.xlsx", "folder.csv"}));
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
    const std::string input = (dir / "s.xlsx").string();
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
            vt::write_file(job_folder(dir / "out") / "压缩后图片" / "4_B_S.png", "changed");
    };
    fs::create_directory(dir / "out");
    job::WorkbookJob job(input, (dir / "out").string(), job::JobParams{}, r);
    job.run();
    ASSERT_TRUE(r.success) << r.message;
    ASSERT_EQ(r.done.size(), 3u);
    EXPECT_EQ(r.done[1].kind, Kind::download_missing);
    EXPECT_EQ(r.done[2].kind, Kind::embedded) << "only the save finds the change";

    r.report.write((dir / "r.csv").string());
    const vt::CsvRows rows = vt::read_report((dir / "r.csv").string());
    ASSERT_EQ(rows.size(), 4u);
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
}

// The save fails after every cell was done (the job folder was moved away):
// the report still holds each cell.
TEST(CliReport, AJobThatFailsAtTheSaveKeepsTheRowsOfItsCells) {
    vt::TempDir dir;
    vt::FastFetch fast;
    Server server(dir);
    const std::string input = (dir / "s.xlsx").string();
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
    job::WorkbookJob job(input, (dir / "out").string(), job::JobParams{}, r);
    job.run();
    ASSERT_FALSE(r.success);
    EXPECT_EQ(r.message.rfind("处理失败: ", 0), 0u) << r.message;

    const fs::path report = dir / "r.csv";
    r.report.write(report.string());
    const vt::CsvRows rows = vt::read_report(report.string());
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[1], (std::vector<std::string>{"一", "B2", server.url("/a.png"), "已嵌入", "",
                                                 "2_B_一.png", "2_B_一.png"}));
    EXPECT_EQ(rows[2][3], "下载失败");
    EXPECT_EQ(rows[3], (std::vector<std::string>{"二", "C2", server.url("/page"), "非图片，已跳过",
                                                 "", "", ""}));
}
