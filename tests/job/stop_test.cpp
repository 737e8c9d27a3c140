// Stopping a running job: after the link cell at hand it saves the workbook
// with the pictures placed so far, leaves every cell it did not reach as it
// was, says so in its summary and finish, and leaves no scratch behind;
// one cell after another and with the read-ahead alike.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "job/process_xlsx.h"
#include "tests/job/picture_server.h"
#include "tests/job/recording_reporter.h"
#include "tests/job/workbook_fixture.h"
#include "tests/support/process.h"

using namespace vantorix;
namespace vt = vantorix::testing;
namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// Asks its job to stop while the `at`-th link cell is being checked.
struct StoppingReporter : vt::RecordingReporter {
    job::WorkbookJob* job = nullptr;
    int at = 0;
    int checks = 0;
    void progress(const std::string& text) override {
        vt::RecordingReporter::progress(text);
        if (text.rfind("判断URL是否为图片", 0) == 0 && ++checks == at) job->request_stop();
    }
};

json cell_xml(const std::string& book, const std::string& sheet,
              const std::vector<std::string>& refs) {
    std::vector<std::string> args{VANTORIX_TEST_PYTHON, std::string(JOB_TEST_DIR) + "/cell_xml.py",
                                  book, sheet};
    args.insert(args.end(), refs.begin(), refs.end());
    auto r = vt::run_process(args);
    if (r.exit_code != 0) {
        ADD_FAILURE() << r.err;
        return json::object();
    }
    return json::parse(r.out);
}

std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
}

class JobStop : public ::testing::TestWithParam<int> {};

TEST_P(JobStop, SavesTheCellsDoneAndLeavesTheRestAsTheyWere) {
    vt::TempDir dir;
    vt::PictureServer server;
    const auto input = (dir / "in.xlsx").string();
    const auto out = dir / "out";
    fs::create_directories(out);
    // Link cells in order: S!B2, S!B3 (a page, not a picture), S!B4, S!B5,
    // S!B6, T!A1; the stop comes while S!B4 is checked.
    vt::make_workbook(
        {{"path", input},
         {"sheets",
          {{{"title", "S"},
            {"cells",
             {{"A1", "名称"},
              {"B2", server.url("/a.png")},
              {"B3", server.url("/page.html")},
              {"B4", server.url("/photo.jpg")},
              {"C4", "备注"},
              {"B5", server.url("/noext")},
              {"B6", server.url("/broken.jpg")},
              {"C6", 42}}},
            {"hyperlinks", {{"C4", server.url("/b.PNG")}}}},
           {{"title", "T"}, {"cells", {{"A1", server.url("/a.png")}, {"A2", "x"}}}}}}},
        dir);

    StoppingReporter reporter;
    reporter.at = 3;
    job::JobParams params{"50", false, ""};
    params.parallel = GetParam();
    job::WorkbookJob job(input, out.string(), params, reporter);
    reporter.job = &job;
    job.run();

    EXPECT_TRUE(job.stopped());
    ASSERT_EQ(reporter.finishes, 1);
    EXPECT_TRUE(reporter.success);
    EXPECT_EQ(reporter.message, "任务已停止，已保存已处理的部分");
    EXPECT_EQ(reporter.checks, 3);
    ASSERT_FALSE(reporter.lines.empty());
    const std::string& summary = reporter.lines.back();
    EXPECT_EQ(
        summary.rfind("\n处理完成:\n- 成功处理图片: 2 张\n- 处理失败: 0 张\n- 总计处理: 2 张", 0),
        0u)
        << summary;
    EXPECT_NE(summary.find("\n- 任务已停止：剩余的单元格未处理"), std::string::npos) << summary;

    // The job folder holds the two pictures of the cells done, their
    // compressed copies and the workbook: nothing of the cells ahead, no
    // scratch folder.
    const fs::path job_dir = fs::u8path(reporter.output_dir);
    std::set<std::string> top = names_in(job_dir);
    std::string result;
    for (const auto& n : top)
        if (n.find("_处理完成_") != std::string::npos) result = n;
    ASSERT_FALSE(result.empty());
    EXPECT_EQ(top, (std::set<std::string>{"原图", "压缩后图片", result}));
    EXPECT_EQ(names_in(job_dir / "原图").size(), 2u);
    EXPECT_EQ(names_in(job_dir / "压缩后图片").size(), 2u);

    const std::string saved = (job_dir / fs::u8path(result)).string();
    json back = vt::read_back(saved);
    ASSERT_EQ(back["sheets"].size(), 2u);
    EXPECT_EQ(back["sheets"][0]["images"].size(), 2u);
    EXPECT_EQ(back["sheets"][1]["images"].size(), 0u);
    // The cells done hold their pictures in place of their addresses.
    EXPECT_EQ(back["sheets"][0]["cells"]["B2"], json::array({"text", ""}));
    EXPECT_EQ(back["sheets"][0]["cells"]["B4"], json::array({"text", ""}));

    // The cells after the stop, as the package holds them, are the input's.
    const std::vector<std::string> s_refs{"A1", "B3", "B5", "B6", "C4", "C6"};
    EXPECT_EQ(cell_xml(saved, "S", s_refs), cell_xml(input, "S", s_refs));
    EXPECT_EQ(cell_xml(saved, "T", {"A1", "A2"}), cell_xml(input, "T", {"A1", "A2"}));
    EXPECT_EQ(back["sheets"][0]["hyperlinks"]["C4"], server.url("/b.PNG"));
}

// One cell after another, and working ahead.
INSTANTIATE_TEST_SUITE_P(Parallel, JobStop, ::testing::Values(1, 4));

// A stop asked before the job reaches its first link cell saves the
// workbook unchanged in its cells; a stop never asked leaves the summary
// and finish as they always were.
TEST(JobStopEdges, BeforeTheFirstCellAndNever) {
    vt::TempDir dir;
    vt::PictureServer server;
    const auto input = (dir / "in.xlsx").string();
    vt::make_workbook({{"path", input},
                       {"sheets", {{{"title", "S"}, {"cells", {{"B2", server.url("/a.png")}}}}}}},
                      dir);
    for (bool stop : {true, false}) {
        SCOPED_TRACE(stop);
        const auto out = dir / (stop ? "stopped" : "whole");
        fs::create_directories(out);
        vt::RecordingReporter reporter;
        job::WorkbookJob job(input, out.string(), job::JobParams{"50", false, ""}, reporter);
        if (stop) job.request_stop();
        job.run();
        EXPECT_EQ(job.stopped(), stop);
        EXPECT_TRUE(reporter.success);
        EXPECT_EQ(reporter.message, stop ? "任务已停止，已保存已处理的部分" : "任务完成");
        const std::string& summary = reporter.lines.back();
        EXPECT_EQ(summary.find("任务已停止") != std::string::npos, stop) << summary;
        EXPECT_EQ(summary.find(stop ? "- 成功处理图片: 0 张" : "- 成功处理图片: 1 张") !=
                      std::string::npos,
                  true)
            << summary;
    }
}

}  // namespace
