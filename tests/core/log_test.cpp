/*
 * Exercises the logger from outside: it formats single records, writes log files and reads them
 * back, and listens through an observer. The log functions take no logger object, so the tests
 * share one global configuration. Those that write a file therefore keep one order:
 * configure_file, log, shutdown, and then read the file. A fresh TempDir keeps one test's records
 * out of another's.
 */
#include <gtest/gtest.h>

#include <regex>
#include <thread>
#include <vector>

#include "core/error.h"
#include "core/log.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

using namespace vantorix;
using vantorix::testing::read_file;
using vantorix::testing::TempDir;

namespace {

// A final line break adds no empty entry, while an empty line in the middle is kept as "". So
// "a\n\nb\n" gives "a", "" and "b", and the number of entries can be compared with the number of
// records written.
std::vector<std::string> split_lines(const std::string& s) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < s.size()) {
        size_t nl = s.find('\n', start);
        if (nl == std::string::npos) nl = s.size();
        out.push_back(s.substr(start, nl - start));
        start = nl + 1;
    }
    return out;
}

// Used with regex_match, so the whole line has to fit. The dot matches no line break, so a message
// that spans lines would fail here.
const std::regex kLine(
    R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} - (DEBUG|INFO|WARNING|ERROR) - .*$)");

}  // namespace

TEST(Log, RecordFormatHasWholeSecondsLevelAndMessage) {
    std::string line = log::format_record(log::Level::Warning, "加载图标失败: x");
    EXPECT_TRUE(std::regex_match(line, kLine)) << line;
    EXPECT_NE(line.find(" - WARNING - 加载图标失败: x"), std::string::npos);
}

TEST(Log, LevelFilterPerDestination) {
    struct Case {
        log::Level min;
        std::vector<std::string> expected_levels;
    };
    const std::vector<Case> cases = {
        {log::Level::Info, {"INFO", "WARNING", "ERROR"}},  // development run
        {log::Level::Error, {"ERROR"}},                    // packaged run
    };
    for (const auto& c : cases) {
        TempDir dir;
        auto path = (dir / "app.log").string();
        log::configure_file(path, c.min);
        log::debug("d");
        log::info("i");
        log::warning("w");
        log::error("e");
        log::shutdown();
        std::vector<std::string> levels;
        for (const auto& line : split_lines(read_file(path))) {
            ASSERT_TRUE(std::regex_match(line, kLine)) << line;
            std::smatch m;
            // The leftmost match is the level, since the hyphens inside the date have no spaces
            // around them.
            std::regex_search(line, m, std::regex(" - ([A-Z]+) - "));
            levels.push_back(m[1]);
        }
        EXPECT_EQ(levels, c.expected_levels);
    }
}

TEST(Log, ConfiguringAFileEmptiesIt) {
    TempDir dir;
    auto path = dir / "app.log";
    vantorix::testing::write_file(path, "old contents\n");
    log::configure_file(path.string(), log::Level::Error);
    log::shutdown();
    // Nothing was logged in between, so the old text can only have gone through configure_file.
    EXPECT_EQ(read_file(path), "");
}

TEST(Log, ExceptionRecordCarriesKindDescriptionAndNestedCauses) {
    TempDir dir;
    auto path = dir / "app.log";
    log::configure_file(path.string(), log::Level::Error);
    try {
        try {
            throw std::out_of_range("index 7");
        } catch (...) {
            // throw_with_nested stores the exception being handled, so it has to be called inside
            // this handler for index 7 to become the nested cause.
            std::throw_with_nested(Error("下载失败"));
        }
    } catch (...) {
        // Only the message is passed, so the trace has to come from the exception being handled.
        // Outside a catch block there would be none to describe.
        log::exception("图片处理出错: 下载失败");
    }
    log::shutdown();
    auto lines = split_lines(read_file(path));
    ASSERT_GE(lines.size(), 4u);
    EXPECT_TRUE(std::regex_match(lines[0], kLine));
    EXPECT_NE(lines[0].find(" - ERROR - 图片处理出错: 下载失败"), std::string::npos);
    std::string trace = read_file(path);
    EXPECT_NE(trace.find("vantorix::Error"), std::string::npos) << trace;
    EXPECT_NE(trace.find("std::out_of_range: index 7"), std::string::npos) << trace;
    EXPECT_NE(trace.find("caused by:"), std::string::npos) << trace;
}

TEST(Log, LinesFromTwoThreadsNeverMix) {
    TempDir dir;
    auto path = dir / "app.log";
    log::configure_file(path.string(), log::Level::Info);
    const std::string a(300, 'a'), b(300, 'b');
    auto writer = [](const std::string& text) {
        for (int i = 0; i < 2000; ++i) log::info(text);
    };
    std::thread t1(writer, a), t2(writer, b);
    t1.join();
    t2.join();
    log::shutdown();
    auto lines = split_lines(read_file(path));
    // Two threads write 2000 records each. A lost record or a stray line break changes the total
    // of 4000.
    ASSERT_EQ(lines.size(), 4000u);
    for (const auto& line : lines) {
        ASSERT_TRUE(std::regex_match(line, kLine));
        // The separator " - INFO - " is 10 characters long, so this skips to the message. What is
        // left has to be purely one thread's 300 letters.
        std::string msg = line.substr(line.find(" - INFO - ") + 10);
        ASSERT_TRUE(msg == a || msg == b);
    }
}

TEST(Log, ObserverSeesEveryLevel) {
    vantorix::testing::LogCapture capture;
    // With no file configured, even a debug record must still reach the capture, and shutdown must
    // not detach it.
    log::shutdown();
    log::debug("d1");
    log::warning("w1");
    EXPECT_EQ(capture.lines(), (std::vector<std::string>{"DEBUG - d1", "WARNING - w1"}));
}
