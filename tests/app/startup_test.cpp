#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

using vantorix::testing::read_file;
using vantorix::testing::run_process;
using vantorix::testing::TempDir;
using vantorix::testing::write_file;

namespace {

// Every run gets a data home of its own, so no test reaches the real
// per-user folder.
vantorix::testing::ProcessResult probe(const std::string& mode, const std::string& behaviour,
                                       const std::string& log_dir,
                                       const std::string& data_home = TempDir().str()) {
    return run_process({STARTUP_PROBE, mode, behaviour}, {{"QT_QPA_PLATFORM", "offscreen"},
                                                          {"VANTORIX_LOG_DIR", log_dir},
                                                          {"XDG_DATA_HOME", data_home}});
}

}  // namespace

TEST(Startup, DevelopmentRunLogsInfoAndWarningToStderrOnly) {
    TempDir dir;
    auto r = probe("dev", "close", dir.str());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("stdout line"), std::string::npos);
    EXPECT_NE(r.err.find(" - INFO - info record"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" - WARNING - warning record"), std::string::npos);
    EXPECT_NE(r.err.find(" - ERROR - error record"), std::string::npos);
    EXPECT_EQ(r.err.find("debug record"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir / "app.log"));
    EXPECT_FALSE(std::filesystem::exists(dir / "error.log"));
}

TEST(Startup, PackagedRunWritesOnlyErrorsToAnEmptiedAppLogAndSilencesStreams) {
    TempDir dir, data_home;
    write_file(dir / "app.log", "a line from an earlier run\n");
    auto r = probe("packaged", "close", dir.str(), data_home.str());
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    std::string log = read_file(dir / "app.log");
    EXPECT_TRUE(std::regex_match(
        log, std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} - ERROR - error record\n)")))
        << log;
    EXPECT_FALSE(std::filesystem::exists(dir / "error.log"));
    // A log folder that can be written is used as it is: no per-user folder.
    EXPECT_FALSE(std::filesystem::exists(data_home / "vantorix"));
}

// An install whose executable's directory the user cannot write (a log
// folder that is a plain file here, which stops root too): the logs go to
// the per-user folder, made for them.
TEST(Startup, PackagedRunLogsToThePerUserFolderWhenTheLogFolderCannotBeWritten) {
    TempDir dir, data_home;
    write_file(dir / "not-a-folder", "x");
    const std::string log_dir = (dir / "not-a-folder").string();
    const auto per_user = data_home / "vantorix";

    auto r = probe("packaged", "close", log_dir, data_home.str());
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out + r.err, "");
    std::string log = read_file(per_user / "app.log");
    EXPECT_TRUE(std::regex_match(
        log, std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} - ERROR - error record\n)")))
        << log;

    auto failed = probe("packaged", "fail", log_dir, data_home.str());
    EXPECT_EQ(failed.exit_code, 1);
    std::string text = read_file(per_user / "error.log");
    EXPECT_EQ(text.rfind("程序启动失败: window construction failed\n", 0), 0u) << text;
    EXPECT_EQ(read_file(per_user / "app.log"), "");
}

TEST(Startup, DecliningEndsWithZeroAndNoFailureReport) {
    for (std::string mode : {"dev", "packaged"}) {
        TempDir dir;
        write_file(dir / "app.log", "stale\n");
        auto r = probe(mode, "decline", dir.str());
        EXPECT_EQ(r.exit_code, 0) << mode;
        EXPECT_FALSE(std::filesystem::exists(dir / "error.log")) << mode;
        if (mode == "packaged") {
            EXPECT_EQ(read_file(dir / "app.log"), "");  // emptied all the same
        }
    }
}

TEST(Startup, PackagedFailureWritesErrorLogAndExitsOne) {
    TempDir dir;
    auto r = probe("packaged", "fail", dir.str());
    EXPECT_EQ(r.exit_code, 1);
    std::string text = read_file(dir / "error.log");
    EXPECT_EQ(text.rfind("程序启动失败: window construction failed\n", 0), 0u) << text;
    EXPECT_NE(text.find("vantorix::Error: window construction failed"), std::string::npos) << text;
    EXPECT_NE(text.find("std::runtime_error: icons folder unreadable"), std::string::npos) << text;
    EXPECT_EQ(read_file(dir / "app.log"), "");  // nothing about the failure in app.log
}

TEST(Startup, PackagedFailureWhenErrorLogCannotBeWrittenStillExitsOne) {
    TempDir dir;
    // A log folder and a data home that are plain files: neither app.log nor
    // error.log can be created anywhere, whoever runs the test.
    write_file(dir / "not-a-folder", "x");
    auto r =
        probe("packaged", "fail", (dir / "not-a-folder").string(), (dir / "not-a-folder").string());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
}

TEST(Startup, DevelopmentFailurePrintsTraceAndExitsOne) {
    TempDir dir;
    auto r = probe("dev", "fail", dir.str());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("vantorix::Error: window construction failed"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("icons folder unreadable"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir / "error.log"));
}
