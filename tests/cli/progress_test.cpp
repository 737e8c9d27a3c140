// Where vantorix-cli is in the whole job: one line redrawn in place on a
// terminal (a pseudo-terminal here), and "[n/total]" in front of each link
// cell's lines when the output goes into a pipe.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/job/workbook_fixture.h"
#include "tests/support/fast_fetch.h"
#include "tests/support/http_server.h"
#include "tests/support/windows_skips.h"

namespace vt = vantorix::testing;
namespace fs = std::filesystem;

namespace {

// A workbook of one sheet "S": a picture in B2, a missing one in B3, and a
// link behind words in B4, which is passed over and not counted.
struct ProgressJob {
    ProgressJob() {
        const auto png_path = dir / "p.png";
        vt::make_workbook({{"pictures", {{{"path", png_path.u8string()}, {"size", {60, 40}}}}}},
                          dir);
        server.routes().Get("/a.png", [png = vt::read_file(png_path)](const httplib::Request&,
                                                                      httplib::Response& res) {
            res.set_content(png, "image/png");
        });
        server.start();  // anything else: 404
        input = (dir / "in.xlsx").u8string();
        vt::make_workbook({{"path", input},
                           {"sheets",
                            {{{"title", "S"},
                              {"cells",
                               {{"A1", "名称"},
                                {"B2", url("/a.png")},
                                {"B3", url("/missing.png")},
                                {"B4", "查看图片"}}},
                              {"hyperlinks", {{"B4", url("/a.png")}}}}}}},
                          dir);
        fs::create_directory(dir / "out");
    }
    std::string url(const std::string& path) const { return server.url(path); }
    std::string out() const { return (dir / "out").u8string(); }

    vt::TempDir dir;
    vt::FastFetch fast{std::chrono::milliseconds(3000)};
    vt::HttpServer server;
    std::string input;
};

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t from = 0;
    for (std::size_t at; (at = text.find('\n', from)) != std::string::npos; from = at + 1)
        lines.push_back(text.substr(from, at - from));
    lines.push_back(text.substr(from));
    return lines;
}

}  // namespace

TEST(CliProgress, InAPipeEachCellsLinesAreNumbered) {
    ProgressJob job;
#ifdef _WIN32
    // Both streams into files: no console, as with a pipe. (The build
    // machine's sh cannot start a Windows program.)
    auto run = vt::run_process({VANTORIX_CLI, job.input, job.out()}, {}, 120);
    run.out += run.err;
#else
    auto run = vt::run_process(
        {"/bin/sh", "-c", "\"$0\" \"$1\" \"$2\" 2>&1 | cat", VANTORIX_CLI, job.input, job.out()},
        {}, 120);
#endif
    ASSERT_EQ(run.exit_code, 0) << run.out;
    EXPECT_EQ(run.out.find("\033[K"), std::string::npos) << "no line is redrawn in a pipe";
    // Each stamped line: its number, if any, and its text.
    const std::regex stamped(R"(^\[\d\d:\d\d:\d\d\] (\[(\d+)/(\d+)\] )?(.*)$)");
    std::vector<std::pair<std::string, std::string>> numbered;  // (number, text)
    std::vector<std::string> plain;
    for (const std::string& line : split_lines(run.out)) {
        std::smatch m;
        if (!std::regex_match(line, m, stamped)) continue;
        if (m[1].matched)
            numbered.emplace_back(m[2].str() + "/" + m[3].str(), m[4].str());
        else
            plain.push_back(m[4].str());
    }
    ASSERT_EQ(numbered.size(), 9u) << run.out;
    const std::vector<std::string> first = {"判断URL是否为图片" + job.url("/a.png"),
                                            "确认为图片URL准备下载", "", "下载图片成功",
                                            "成功压缩图片"};
    for (std::size_t i = 0; i < numbered.size(); ++i) {
        EXPECT_EQ(numbered[i].first, i < 5 ? "1/2" : "2/2") << numbered[i].second;
        if (i < 5 && !first[i].empty()) {
            EXPECT_EQ(numbered[i].second, first[i]);
        }
    }
    EXPECT_EQ(numbered[5].second, "判断URL是否为图片" + job.url("/missing.png"));
    EXPECT_EQ(numbered[8].second.rfind("下载图片失败: " + job.url("/missing.png"), 0), 0u);
    // Lines outside a link cell stay as they are.
    EXPECT_EQ(plain.front(), "使用默认重命名模式（行号_列号_工作表名）");
    EXPECT_NE(std::find(plain.begin(), plain.end(), ""), plain.end());  // "\n开始处理工作表: S"
    EXPECT_NE(run.out.find("\n开始处理工作表: S\n"), std::string::npos);
    EXPECT_NE(run.out.find("\n开始保存Excel文件...\n"), std::string::npos);
}

TEST(CliProgress, OnATerminalOneLineShowsWhereTheJobIs) {
#ifdef _WIN32
    GTEST_SKIP() << vt::NO_TERMINAL_UNDER_WINE;
#endif
    ProgressJob job;
    auto run = vt::run_process(
        {VANTORIX_TEST_PYTHON, CLI_TEST_DIR "/run_in_pty.py", VANTORIX_CLI, job.input, job.out()},
        {}, 120);
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    // The terminal turns each line break into "\r\n".
    std::string shown = std::regex_replace(run.out, std::regex("\r\n"), "\n");
    // Every state of the redrawn line, in order.
    std::vector<std::string> states;
    const std::regex live("\r\033\\[K([^\r\n]*)");
    for (auto it = std::sregex_iterator(shown.begin(), shown.end(), live);
         it != std::sregex_iterator(); ++it)
        if (!(*it)[1].str().empty()) states.push_back((*it)[1].str());
    auto seen_in_order = [&](const std::vector<std::string>& wanted) {
        std::size_t at = 0;
        for (const std::string& state : states)
            if (at < wanted.size() && state.rfind(wanted[at], 0) == 0) ++at;
        return at == wanted.size();
    };
    EXPECT_TRUE(seen_in_order(
        {"链接 0/2", "链接 0/2  当前: S!B2", "链接 1/2", "链接 1/2  当前: S!B3", "链接 2/2"}))
        << ::testing::PrintToString(states);
    for (const std::string& state : states)
        EXPECT_EQ(state.find("B4"), std::string::npos) << "a cell passed over is no link cell";
    // The job's lines are as ever, without numbers; the last redraw is cleared
    // before the finish.
    EXPECT_NE(shown.find("] 判断URL是否为图片" + job.url("/a.png") + "\n"), std::string::npos)
        << shown;
    EXPECT_EQ(shown.find("[1/2]"), std::string::npos);
    const std::size_t finish = shown.find("✅ 处理完成!");
    ASSERT_NE(finish, std::string::npos);
    EXPECT_EQ(shown.find("\033[K", finish), std::string::npos);
    const std::size_t last_clear = shown.rfind("\033[K");
    EXPECT_EQ(shown.find("\n✅", last_clear), last_clear + 3);
}
