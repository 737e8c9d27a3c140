/*
 * Checks the command line at two levels. The option tests hand argument lists to parse_options in
 * this process and compare the parsed values or the error text. The others run the built program
 * as a child process and check its exit code and what lands on standard output and standard error.
 */
#include <gtest/gtest.h>

#include <regex>

#include "cli/cli_options.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

using namespace vantorix;
namespace vt = vantorix::testing;

TEST(CliOptions, ChecksLikeTheWindow) {
    // For a refused command line only `error` is compared, and only as the start of the message;
    // for an accepted one the other fields are compared instead.
    struct Case {
        std::vector<std::string> args;
        bool ok;
        std::string height, column, error;
        int parallel = 0;  // 0: not given
    };
    // The table also fixes defaults and clean-up: without --height the value is 100, " ab "
    // becomes AB and " 32 " is read as 32. Options may stand before or after the two paths.
    const std::vector<Case> cases = {
        {{"a.xlsx", "out"}, true, "100", "", ""},
        {{"a.xlsx", "out", "--height", "30"}, true, "30", "", ""},
        {{"a.xlsx", "out", "--rename-column", " ab "}, true, "100", "AB", ""},
        {{"--height", "500", "a.xlsx", "out", "--rename-column", "c"}, true, "500", "C", ""},
        {{"a.xlsx", "out", "--height", "99"}, false, "", "", "图片高度必须是"},
        {{"a.xlsx", "out", "--height"}, false, "", "", "--height 需要一个值"},
        {{"a.xlsx", "out", "--rename-column", "   "},
         false,
         "",
         "",
         "选择了自定义重命名但未指定列号"},
        {{"a.xlsx", "out", "--rename-column", "A1"},
         false,
         "",
         "",
         "列号格式不正确，请输入如A、B、C或AA、AB等格式"},
        {{"a.xlsx", "out", "--rename-column", "中"}, false, "", "", "列号格式不正确"},
        {{"a.xlsx"}, false, "", "", "缺少参数"},
        {{"a.xlsx", "out", "more"}, false, "", "", "参数过多"},
        {{"a.xlsx", "out", "--bogus"}, false, "", "", "未知选项: --bogus"},
        {{"a.xlsx", "out", "--parallel", "1"}, true, "100", "", "", 1},
        {{"--parallel", " 32 ", "a.xlsx", "out"}, true, "100", "", "", 32},
        {{"a.xlsx", "out", "--parallel", "0"}, false, "", "", "--parallel 必须是 1 到 32"},
        {{"a.xlsx", "out", "--parallel", "33"}, false, "", "", "--parallel 必须是 1 到 32"},
        {{"a.xlsx", "out", "--parallel", "2x"}, false, "", "", "--parallel 必须是 1 到 32"},
        {{"a.xlsx", "out", "--parallel"}, false, "", "", "--parallel 需要一个值"},
        {{"a.xlsx", "out", "--report"}, false, "", "", "--report 需要一个值"},
        {{"a.xlsx", "out", "--report", ""}, false, "", "", "--report 需要一个文件名"},
    };
    for (const auto& c : cases) {
        std::string error;
        auto o = cli::parse_options(c.args, error);
        // A mismatch has to end the test here, since the lines below dereference the result.
        ASSERT_EQ(o.has_value(), c.ok) << c.args.back() << " " << error;
        if (c.ok) {
            EXPECT_EQ(*o->params.img_height, c.height);
            EXPECT_EQ(*o->params.rename_column, c.column);
            EXPECT_EQ(*o->params.use_custom_rename, !c.column.empty());
            // 0 can stand for "not given" because the accepted range starts at 1.
            EXPECT_EQ(o->params.parallel.value_or(0), c.parallel);
        } else {
            EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
        }
    }
}

// Help wins over version even when it comes second, as in --version -h. Either one also hides
// errors elsewhere on the line, such as a height of 7 or --bogus.
TEST(CliOptions, HelpAndVersionWinOverEverythingElse) {
    using Action = cli::CliOptions::Action;
    const std::vector<std::pair<std::vector<std::string>, Action>> cases = {
        {{"-h"}, Action::help},
        {{"--help"}, Action::help},
        {{"a.xlsx", "--height", "7", "--help"}, Action::help},
        {{"--version"}, Action::version},
        {{"--version", "--bogus"}, Action::version},
        {{"--version", "-h"}, Action::help},
        {{"a.xlsx", "out", "--report", "r.csv"}, Action::run},
    };
    for (const auto& [args, action] : cases) {
        std::string error;
        auto o = cli::parse_options(args, error);
        ASSERT_TRUE(o.has_value()) << args[0] << ": " << error;
        EXPECT_EQ(o->action, action) << args.back();
        if (action == Action::run) {
            EXPECT_EQ(o->report, "r.csv");
        }
    }
}

TEST(Cli, HelpAndVersionGoToStandardOutput) {
    for (const char* flag : {"-h", "--help"}) {
        auto help = vt::run_process({VANTORIX_CLI, flag});
        EXPECT_EQ(help.exit_code, 0) << flag;
        EXPECT_EQ(help.out.rfind("用法: vantorix-cli", 0), 0u) << help.out;
        EXPECT_NE(help.out.find("--report FILE.csv"), std::string::npos);
        EXPECT_EQ(help.err, "");
    }
    auto version = vt::run_process({VANTORIX_CLI, "--version"});
    EXPECT_EQ(version.exit_code, 0);
    // The macro is joined to its neighbours at compile time, so it has to be a string literal.
    EXPECT_EQ(version.out, "vantorix-cli " VANTORIX_PROJECT_VERSION "\n");
    EXPECT_EQ(version.err, "");
}

TEST(Cli, ExitCodesAndOutput) {
    vt::TempDir dir;
    // The first entry spells out its type so that the list's element type can be deduced; the bare
    // braces of the second then convert to it.
    for (const std::vector<std::string>& argv :
         {std::vector<std::string>{VANTORIX_CLI},
          {VANTORIX_CLI, "a.xlsx", "out", "--height", "7"}}) {
        auto usage = vt::run_process(argv);
        EXPECT_EQ(usage.exit_code, 2);
        EXPECT_EQ(usage.out, "");
        EXPECT_EQ(usage.err.rfind("错误: ", 0), 0u) << usage.err;
        EXPECT_NE(usage.err.find("用法: vantorix-cli"), std::string::npos);
    }

    // The arguments are acceptable here, so the run starts and fails on the file's content: exit
    // code 1, not the 2 of a usage error, and the message goes to standard output.
    vt::write_file(dir / "bad.xlsx", "not a workbook");
    auto failed = vt::run_process({VANTORIX_CLI, (dir / "bad.xlsx").u8string(), dir.str()});
    EXPECT_EQ(failed.exit_code, 1);
    EXPECT_TRUE(
        std::regex_search(failed.out, std::regex(R"(^\[\d{2}:\d{2}:\d{2}\] 使用默认重命名模式)")))
        << failed.out;
    // The leading newline requires the failure to begin a line of its own after earlier output.
    EXPECT_NE(failed.out.find("\n❌ 处理失败: 处理失败: "), std::string::npos) << failed.out;
}
