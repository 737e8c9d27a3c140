// Which failed downloads the job lists as problems at its end: all but the
// ones the server refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "job/process_xlsx.h"
#include "tests/job/recording_reporter.h"
#include "tests/job/workbook_fixture.h"
#include "tests/support/fast_fetch.h"
#include "tests/support/http_raw_server.h"
#include "tests/support/log_capture.h"

using namespace vantorix;
namespace vt = vantorix::testing;
namespace fs = std::filesystem;

TEST(DownloadKind, RefusedDownloadsAreLeftOutOfTheProblemList) {
    vt::FastFetch fast;
    vt::RawHttpServer server([](vt::RawConnection& c) {
        const std::string head = c.read_head();
        const std::string status =
            head.rfind("GET /refused.jpg ", 0) == 0 ? "403 禁止下载" : "404 Not Found";
        c.send("HTTP/1.1 " + status + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    });
    vt::TempDir dir;
    const std::string input = (dir / "orders.xlsx").u8string();
    vt::make_workbook(
        {{"path", input},
         {"sheets",
          {{{"title", "Sheet1"},
            {"cells", {{"B2", server.url("/refused.jpg")}, {"B3", server.url("/missing.jpg")}}}}}}},
        dir);
    const fs::path out = dir / "out";
    fs::create_directory(out);

    vt::LogCapture log;
    vt::RecordingReporter reporter;
    job::WorkbookJob(input, out.u8string(), job::JobParams{"100", false, ""}, reporter).run();
    ASSERT_TRUE(reporter.success) << reporter.message;

    // Both failures are reported as they happen ...
    for (const char* path : {"/refused.jpg", "/missing.jpg"})
        EXPECT_TRUE(log.contains_prefix(log::Level::Error,
                                        "下载图片失败: " + server.url(path) + ", 原因: "))
            << path;
    // ... but only the one not refused comes back in the list at the end.
    auto warnings = log.messages(log::Level::Warning);
    ASSERT_FALSE(warnings.empty());
    const std::string& problems = warnings.back();
    EXPECT_EQ(
        problems.rfind("处理过程中遇到以下问题：\n工作表 [Sheet1] 单元格 [3, 2] 下载图片失败: ", 0),
        0u)
        << problems;
    EXPECT_EQ(problems.find("单元格 [2, 2]"), std::string::npos) << problems;
}
