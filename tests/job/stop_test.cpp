// Stopping a running job: the requests under way are called off, the cell
// at hand and every cell after it are left as they were, the workbook is
// saved as the partial result with the pictures placed so far, the summary
// and finish say so, and no scratch is left behind; one cell after another
// and with the read-ahead alike.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <set>
#include <thread>

#include "job/process_xlsx.h"
#include "tests/job/picture_server.h"
#include "tests/job/recording_reporter.h"
#include "tests/job/workbook_fixture.h"
#include "tests/support/fast_fetch.h"
#include "tests/support/fault_server.h"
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
    for (const auto& e : fs::directory_iterator(folder))
        names.insert(e.path().filename().u8string());
    return names;
}

class JobStop : public ::testing::TestWithParam<int> {};

TEST_P(JobStop, SavesTheCellsDoneAndLeavesTheRestAsTheyWere) {
    vt::TempDir dir;
    vt::PictureServer server;
    const auto input = (dir / "in.xlsx").u8string();
    const auto out = dir / "out";
    fs::create_directories(out);
    // Link cells in order: S!B2, S!B3 (a page, not a picture), S!B4, S!B5,
    // S!B6, T!A1; the stop comes while S!B4 is checked, so that its
    // download is called off before it begins.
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
    job::WorkbookJob job(input, out.u8string(), params, reporter);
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
        summary.rfind("\n处理完成:\n- 成功处理图片: 1 张\n- 处理失败: 0 张\n- 总计处理: 1 张", 0),
        0u)
        << summary;
    // S!B4, whose work was called off, is no cell done.
    EXPECT_EQ(reporter.link_events, (std::vector<std::string>{"found 6", "S!2,2", "S!3,2"}));
    EXPECT_NE(summary.find("\n- 任务已停止：剩余的单元格未处理"), std::string::npos) << summary;

    // The job folder holds the picture of the cell done, its compressed
    // copy and the partial result: nothing of the cells ahead, no scratch
    // folder.
    const fs::path job_dir = fs::u8path(reporter.output_dir);
    std::set<std::string> top = names_in(job_dir);
    std::string result;
    for (const auto& n : top)
        if (n.find("_部分结果_") != std::string::npos) result = n;
    ASSERT_FALSE(result.empty());
    EXPECT_EQ(top, (std::set<std::string>{"原图", "压缩后图片", result}));
    EXPECT_TRUE(std::regex_match(result, std::regex(R"(in_部分结果_\d{8}_\d{6}\.xlsx)"))) << result;
    EXPECT_EQ(names_in(job_dir / fs::u8path("原图")).size(), 1u);
    EXPECT_EQ(names_in(job_dir / fs::u8path("压缩后图片")).size(), 1u);

    const std::string saved = (job_dir / fs::u8path(result)).u8string();
    json back = vt::read_back(saved);
    ASSERT_EQ(back["sheets"].size(), 2u);
    EXPECT_EQ(back["sheets"][0]["images"].size(), 1u);
    EXPECT_EQ(back["sheets"][1]["images"].size(), 0u);
    // The cell done holds its picture in place of its address.
    EXPECT_EQ(back["sheets"][0]["cells"]["B2"], json::array({"text", ""}));

    // The cell called off and those after the stop, as the package holds
    // them, are the input's.
    const std::vector<std::string> s_refs{"A1", "B3", "B4", "B5", "B6", "C4", "C6"};
    EXPECT_EQ(cell_xml(saved, "S", s_refs), cell_xml(input, "S", s_refs));
    EXPECT_EQ(cell_xml(saved, "T", {"A1", "A2"}), cell_xml(input, "T", {"A1", "A2"}));
    EXPECT_EQ(back["sheets"][0]["hyperlinks"]["C4"], server.url("/b.PNG"));
}

// One cell after another, and working ahead.
INSTANTIATE_TEST_SUITE_P(Parallel, JobStop, ::testing::Values(1, 4));

// A PNG picture made by Pillow.
std::string pillow_png(const vt::TempDir& dir) {
    const std::string path = (dir / "made.png").u8string();
    auto r = vt::run_process({VANTORIX_TEST_PYTHON, "-c",
                              "import sys; from PIL import Image; "
                              "Image.new('RGB', (120, 60), (30, 140, 200)).save(sys.argv[1])",
                              path});
    if (r.exit_code != 0) ADD_FAILURE() << "Pillow made no picture: " << r.err;
    return vt::read_file(path);
}

// A host that holds the request of the cell at hand: the path it is asked
// for, and whether the job asks it a HEAD first (an address without a
// picture extension).
struct HeldRequest {
    const char* name;
    const char* path;
};

const HeldRequest HELD_REQUESTS[] = {
    {"stalls_after_its_head", "/stall.jpg"},  // a head, part of a body, then nothing
    {"never_answers", "/silent.jpg"},         // accepts, reads the request, says nothing
    {"never_answers_the_check", "/silent"},   // the same for the HEAD probe
};

// Tells when the job has done its first link cell.
struct WatchingReporter : vt::RecordingReporter {
    std::atomic<bool> first_done{false};
    void link_done(const job::LinkOutcome& o) override {
        vt::RecordingReporter::link_done(o);
        first_done = true;
    }
};

class JobStopCallsOff : public ::testing::TestWithParam<std::tuple<HeldRequest, int>> {};

// The stop calls off the request the cell at hand waits for, whatever the
// host does: the job has saved and finished soon after (well within the
// time-outs and retries that would otherwise run), the cell is left as it
// was and not counted, the request is never retried, nothing of it stays
// in the job folder (no ".part"), and the read-ahead's scratch is gone.
TEST_P(JobStopCallsOff, TheRequestAtHandEndsAndTheCellStaysAsItWas) {
    const auto [held, parallel] = GetParam();
    vt::TempDir dir;
    // Time-outs and back-off pauses long enough that only a call-off ends
    // the request soon.
    vt::FastFetch slow(std::chrono::milliseconds(20000), [](fetch::FetchSettings& s) {
        s.backoff_factor = std::chrono::milliseconds(1000);
    });
    const std::string png = pillow_png(dir);
    vt::FaultServer server;
    for (const char* path : {"/a.png", "/b.png"})
        server.on(path, [&png](vt::RawConnection& c, const vt::FaultRequest& r) {
            c.send(vt::FaultServer::answer(r, 200, "image/png", png));
        });
    server.on("/stall.jpg", [&png](vt::RawConnection& c, const vt::FaultRequest&) {
        c.send("HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: 1000000\r\n\r\n" +
               png.substr(0, 40));
        vt::FaultServer::stall(c);
    });
    for (const char* path : {"/silent.jpg", "/silent"})
        server.on(path,
                  [](vt::RawConnection& c, const vt::FaultRequest&) { vt::FaultServer::stall(c); });

    const auto input = (dir / "in.xlsx").u8string();
    const auto out = dir / "out";
    fs::create_directories(out);
    const std::string held_url = server.url(held.path);
    vt::make_workbook(
        {{"path", input},
         {"sheets",
          {{{"title", "S"},
            {"cells",
             {{"B2", server.url("/a.png")}, {"B3", held_url}, {"B4", server.url("/b.png")}}}}}}},
        dir);

    WatchingReporter reporter;
    job::JobParams params{"50", false, ""};
    params.parallel = parallel;
    job::WorkbookJob job(input, out.u8string(), params, reporter);
    std::chrono::steady_clock::time_point asked;
    std::thread stopper([&] {
        for (int i = 0; i < 30000 && !(reporter.first_done && server.hits(held.path) > 0); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the request waits
        asked = std::chrono::steady_clock::now();
        job.request_stop();
    });
    job.run();
    const auto ended = std::chrono::steady_clock::now();
    stopper.join();

    const double seconds = std::chrono::duration<double>(ended - asked).count();
    std::printf("[ measured ] %s, parallel %d: %.2f s from the stop to the finish\n", held.name,
                parallel, seconds);
    EXPECT_LT(seconds, 10.0);  // the goal is 2 s beyond the save
    EXPECT_EQ(server.hits(held.path), 1);

    ASSERT_EQ(reporter.finishes, 1);
    EXPECT_TRUE(reporter.success);
    EXPECT_EQ(reporter.message, "任务已停止，已保存已处理的部分");
    EXPECT_EQ(reporter.link_events, (std::vector<std::string>{"found 3", "S!2,2"}));
    ASSERT_FALSE(reporter.lines.empty());
    const std::string& summary = reporter.lines.back();
    EXPECT_EQ(summary.rfind("\n处理完成:\n- 成功处理图片: 1 张\n- 处理失败: 0 张", 0), 0u)
        << summary;

    const fs::path job_dir = fs::u8path(reporter.output_dir);
    std::string result;
    for (const auto& n : names_in(job_dir))
        if (fs::u8path(n).extension() == ".xlsx") result = n;
    EXPECT_TRUE(std::regex_match(result, std::regex(R"(in_部分结果_\d{8}_\d{6}\.xlsx)"))) << result;
    EXPECT_EQ(names_in(job_dir), (std::set<std::string>{"原图", "压缩后图片", result}));
    // B2's picture alone: no part of the held body under any name.
    const std::set<std::string> downloaded = names_in(job_dir / fs::u8path("原图"));
    ASSERT_EQ(downloaded.size(), 1u);
    EXPECT_EQ(fs::u8path(*downloaded.begin()).extension(), ".png") << *downloaded.begin();
    EXPECT_EQ(names_in(job_dir / fs::u8path("压缩后图片")).size(), 1u);

    const std::string saved = (job_dir / fs::u8path(result)).u8string();
    EXPECT_EQ(vt::read_back(saved)["sheets"][0]["images"].size(), 1u);
    EXPECT_EQ(cell_xml(saved, "S", {"B3", "B4"}), cell_xml(input, "S", {"B3", "B4"}));
}

INSTANTIATE_TEST_SUITE_P(Hosts, JobStopCallsOff,
                         ::testing::Combine(::testing::ValuesIn(HELD_REQUESTS),
                                            ::testing::Values(1, 4)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_parallel_" +
                                    std::to_string(std::get<1>(info.param));
                         });

// A stop asked before the job reaches its first link cell saves the
// workbook unchanged in its cells; a stop never asked leaves the summary
// and finish as they always were.
TEST(JobStopEdges, BeforeTheFirstCellAndNever) {
    vt::TempDir dir;
    vt::PictureServer server;
    const auto input = (dir / "in.xlsx").u8string();
    vt::make_workbook({{"path", input},
                       {"sheets", {{{"title", "S"}, {"cells", {{"B2", server.url("/a.png")}}}}}}},
                      dir);
    for (bool stop : {true, false}) {
        SCOPED_TRACE(stop);
        const auto out = dir / (stop ? "stopped" : "whole");
        fs::create_directories(out);
        vt::RecordingReporter reporter;
        job::WorkbookJob job(input, out.u8string(), job::JobParams{"50", false, ""}, reporter);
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
        // The result's name says whether it is whole.
        std::string name;
        for (const auto& n : names_in(fs::u8path(reporter.output_dir)))
            if (fs::u8path(n).extension() == ".xlsx") name = n;
        EXPECT_TRUE(std::regex_match(name, std::regex(stop ? R"(in_部分结果_\d{8}_\d{6}\.xlsx)"
                                                           : R"(in_处理完成_\d{8}_\d{6}\.xlsx)")))
            << name;
    }
}

}  // namespace
