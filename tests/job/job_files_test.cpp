// What the job writes on disk: names that never meet, files that are only
// ever created new, a result built from the workbook as it was loaded.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <regex>

#include "job/process_xlsx.h"
#include "tests/job/picture_server.h"
#include "tests/job/recording_reporter.h"
#include "tests/job/workbook_fixture.h"
#include "tests/support/windows_skips.h"

using namespace vantorix;
namespace vt = vantorix::testing;
namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

std::string stamp_at(std::time_t t) {
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%d_%H%M%S", std::localtime(&t));
    return buf;
}

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.push_back(e.path().filename().u8string());
    std::sort(names.begin(), names.end());
    return names;
}

// No scratch file of the job stays behind, whatever the end.
void expect_no_scratch(const fs::path& folder) {
    if (!fs::exists(folder)) return;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        EXPECT_NE(e.path().extension(), ".tmp") << e.path();
}

bool has_line(const vt::RecordingReporter& r, const std::string& text) {
    for (const auto& l : r.lines)
        if (l.find(text) != std::string::npos) return true;
    return false;
}

class JobFilesTest : public ::testing::Test {
  protected:
    // Pictures of distinct sizes, some served under another type's extension.
    JobFilesTest() {
        pictures.serve("/p200.jpg", vt::encode_picture(200, 100, ".png"), "image/png");
        pictures.serve("/p300.jpg", vt::encode_picture(300, 100, ".png"), "image/png");
        pictures.serve("/j120.gif", vt::encode_picture(120, 60, ".jpg"), "image/jpeg");
        pictures.serve("/j160.gif", vt::encode_picture(160, 60, ".jpg"), "image/jpeg");
        pictures.serve("/photo.jpg", vt::encode_picture(90, 30, ".jpg"), "image/jpeg");
        pictures.start();
    }

    vt::TempDir dir;
    vt::LoopbackServer pictures{std::chrono::milliseconds(2000)};

    std::string make(const json& sheets, const std::string& name = "orders.xlsx") {
        auto path = (dir / fs::u8path(name)).u8string();
        vt::make_workbook({{"path", path}, {"sheets", sheets}}, dir);
        return path;
    }
    vt::RecordingReporter run(const std::string& input, job::JobParams params = {}) {
        vt::RecordingReporter reporter;
        job::WorkbookJob job(input, (dir / "out").u8string(), params, reporter);
        job.run();
        return reporter;
    }
};

}  // namespace

// A download whose extension is repaired frees its first name in 原图 while
// its compressed copy keeps it; a later cell must not take that name, and
// each cell must end up with its own picture.
TEST_F(JobFilesTest, NamesFreedByARepairedExtensionAreNotTakenAgain) {
    struct Case {
        const char* what;
        json sheets;
        job::JobParams params;
        std::vector<std::vector<int>> widths;  // per sheet, the embedded pictures' widths
    };
    const std::vector<Case> cases = {
        {"sheets Sheet 1 and Sheet_1",
         json::array({{{"title", "Sheet 1"}, {"cells", {{"B2", pictures.url("/p200.jpg")}}}},
                      {{"title", "Sheet_1"}, {"cells", {{"B2", pictures.url("/p300.jpg")}}}}}),
         {},
         {{200}, {300}}},
        {"naming texts X_2 then X",
         json::array({{{"title", "S"},
                       {"cells",
                        {{"A2", "X_2"},
                         {"B2", pictures.url("/j120.gif")},
                         {"A3", "X"},
                         {"B3", pictures.url("/j160.gif")}}}}}),
         {"100", true, "A"},
         {{120, 160}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir / "out");
        auto r = run(make(c.sheets), c.params);
        ASSERT_TRUE(r.success) << r.message;
        EXPECT_TRUE(has_line(r, "- 成功处理图片: 2 张\n- 处理失败: 0 张"));
        fs::path job_dir = fs::u8path(r.output_dir);
        EXPECT_EQ(names_in(job_dir / fs::u8path("压缩后图片")).size(), 2u);
        expect_no_scratch(job_dir);
        std::string result;
        for (const auto& n : names_in(job_dir))
            if (n.find("处理完成") != std::string::npos)
                result = (job_dir / fs::u8path(n)).u8string();
        json back = vt::read_back(result);
        for (size_t s = 0; s < c.widths.size(); ++s) {
            const json& images = back["sheets"][s]["images"];
            ASSERT_EQ(images.size(), c.widths[s].size());
            for (size_t i = 0; i < images.size(); ++i)
                EXPECT_EQ(images[i]["size"][0].get<int>(), c.widths[s][i]);
        }
    }
}

// Anything holding the result's name (put into the job folder while the job
// runs): the result takes the next free name and the line says which.
TEST_F(JobFilesTest, TheResultNeverReplacesAFile) {
    auto input = make(json::array({{{"title", "S"}, {"cells", {{"A1", "no links"}}}}}));
    struct Planter : vt::RecordingReporter {
        std::vector<fs::path> planted;
        void progress(const std::string& text) override {
            const std::string made = "创建输出目录: ";
            if (text.rfind(made, 0) == 0) {
                const std::time_t now = std::time(nullptr);
                for (std::time_t t = now; t < now + 20; ++t) {
                    planted.push_back(fs::u8path(text.substr(made.size())) /
                                      fs::u8path("orders_处理完成_" + stamp_at(t) + ".xlsx"));
                    vt::write_file(planted.back(), "an earlier result");
                }
            }
            vt::RecordingReporter::progress(text);
        }
    } r;
    job::WorkbookJob job(input, (dir / "out").u8string(), {}, r);
    job.run();
    ASSERT_TRUE(r.success) << r.message;
    ASSERT_EQ(r.planted.size(), 20u);
    std::string saved;
    for (const auto& l : r.lines)
        if (l.rfind("Excel文件已保存为: ", 0) == 0)
            saved = l.substr(std::string("Excel文件已保存为: ").size());
    EXPECT_TRUE(std::regex_match(saved, std::regex("orders_处理完成_\\d{8}_\\d{6}_2\\.xlsx")))
        << saved;
    for (const auto& p : r.planted) EXPECT_EQ(vt::read_file(p), "an earlier result") << p;
    json back = vt::read_back((fs::u8path(r.output_dir) / fs::u8path(saved)).u8string());
    EXPECT_EQ(back["sheets"][0]["cells"]["A1"], json::array({"text", "no links"}));
}

// A spreadsheet program saving the input during the job (write elsewhere,
// rename over): the result is built from the version that was loaded.
TEST_F(JobFilesTest, TheResultComesFromTheWorkbookAsLoaded) {
    // The second sheet is not edited by the job: its part is copied as it is.
    auto input = make(json::array(
        {{{"title", "S"},
          {"cells", {{"A1", "first version"}, {"A2", "kept"}, {"B2", pictures.url("/photo.jpg")}}}},
         {{"title", "T"}, {"cells", {{"A1", "untouched"}, {"A2", "kept too"}}}}}));
    auto other =
        make(json::array({{{"title", "S"},
                           {"cells",
                            {{"A1", "second"},
                             {"A2", "version"},
                             {"A3", "more"},
                             {"A4", "strings"},
                             {"B2", "x"}}}},
                          {{"title", "T"}, {"cells", {{"A1", "changed"}, {"A3", "added"}}}}}),
             "other.xlsx");
    struct Replacer : vt::RecordingReporter {
        std::string input, other;
        void progress(const std::string& text) override {
            if (text.rfind("Excel文件包含", 0) == 0)
                vt::save_over(fs::u8path(other), fs::u8path(input));
            vt::RecordingReporter::progress(text);
        }
    } reporter;
    reporter.input = input;
    reporter.other = other;
    job::WorkbookJob job(input, (dir / "out").u8string(), {}, reporter);
    job.run();
    ASSERT_TRUE(reporter.success) << reporter.message;
    std::string result;
    for (const auto& n : names_in(fs::u8path(reporter.output_dir)))
        if (n.find("处理完成") != std::string::npos)
            result = (fs::u8path(reporter.output_dir) / fs::u8path(n)).u8string();
    json sheets = vt::read_back(result)["sheets"];
    EXPECT_EQ(sheets[0]["cells"]["A1"], json::array({"text", "first version"}));
    EXPECT_EQ(sheets[0]["cells"]["A2"], json::array({"text", "kept"}));
    EXPECT_FALSE(sheets[0]["cells"].contains("A3"));
    EXPECT_EQ(sheets[1]["cells"],
              json({{"A1", {"text", "untouched"}}, {"A2", {"text", "kept too"}}}));
}

// Job folder names are predictable; whatever holds one in advance (a folder
// with a link planted in it, a link to another folder, a link that leads
// nowhere) is neither used, followed nor changed: the run makes a folder of
// its own under the next free name and says so.
TEST_F(JobFilesTest, PlantedNamesAreNeverUsedOrFollowed) {
#ifdef _WIN32
    GTEST_SKIP() << vt::NO_SYMBOLIC_LINKS_ON_WINDOWS;
#endif
    auto input =
        make(json::array({{{"title", "Sheet1"}, {"cells", {{"B2", pictures.url("/photo.jpg")}}}}}));
    fs::path victim = dir / "victim.txt";
    vt::write_file(victim, "precious");
    fs::create_directories(dir / "elsewhere");
    const std::time_t now = std::time(nullptr);
    for (std::time_t t = now; t < now + 20; ++t) {
        const std::string name = "orders_" + stamp_at(t);
        fs::path planted = dir / "out" / fs::u8path(name);
        fs::create_directories(planted / fs::u8path("压缩后图片"));
        fs::create_symlink(victim, planted / fs::u8path("压缩后图片") / "2_B_Sheet1.jpg");
        fs::create_directory_symlink(dir / "elsewhere", dir / "out" / fs::u8path(name + "_2"));
        fs::create_symlink(dir / "nowhere", dir / "out" / fs::u8path(name + "_3"));
    }
    const std::size_t planted = names_in(dir / "out").size();
    auto r = run(input);
    ASSERT_TRUE(r.success) << r.message;
    EXPECT_TRUE(has_line(r, "- 成功处理图片: 1 张"));

    const fs::path job_dir = fs::u8path(r.output_dir);
    const std::string first = job_dir.filename().u8string();
    ASSERT_TRUE(std::regex_match(first, std::regex(R"(orders_\d{8}_\d{6}_4)"))) << first;
    const std::string taken = (dir / "out" / first.substr(0, first.size() - 2)).u8string();
    EXPECT_TRUE(has_line(r, "输出目录 " + taken + " 已被占用，改用 " + r.output_dir));
    EXPECT_TRUE(has_line(r, "创建输出目录: " + r.output_dir));
    EXPECT_EQ(names_in(dir / "out").size(), planted + 1);
    EXPECT_EQ(names_in(job_dir / fs::u8path("原图")), std::vector<std::string>{"2_B_Sheet1.jpg"});
    EXPECT_EQ(names_in(job_dir / fs::u8path("压缩后图片")),
              std::vector<std::string>{"2_B_Sheet1.jpg"});
    EXPECT_FALSE(fs::is_symlink(job_dir / fs::u8path("压缩后图片") / "2_B_Sheet1.jpg"));

    EXPECT_EQ(vt::read_file(victim), "precious");
    EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
    EXPECT_FALSE(fs::exists(dir / "nowhere"));
    EXPECT_EQ(names_in(fs::u8path(taken)), std::vector<std::string>{"压缩后图片"});
    EXPECT_EQ(names_in(fs::u8path(taken) / fs::u8path("压缩后图片")),
              std::vector<std::string>{"2_B_Sheet1.jpg"});
    EXPECT_TRUE(fs::is_symlink(fs::u8path(taken + "_2")));
    EXPECT_TRUE(fs::is_symlink(fs::u8path(taken + "_3")));
    expect_no_scratch(dir / "out");
}

TEST_F(JobFilesTest, LongNamesFitOrFailBeforeAnyDownload) {
    const json sheets = json::array(
        {{{"title", "S"},
          {"cells", {{"A2", std::string(300, 'n')}, {"B2", pictures.url("/photo.jpg")}}}}});
    std::string name80, name65;
    for (int i = 0; i < 80; ++i) name80 += "图";
    for (int i = 0; i < 65; ++i) name65 += "图";

    auto r = run(make(sheets, name80 + ".xlsx"), {"100", true, "A"});
    EXPECT_FALSE(r.success);
    EXPECT_NE(r.message.find("工作簿文件名过长"), std::string::npos) << r.message;
    EXPECT_EQ(pictures.requests(), 0);
    EXPECT_FALSE(fs::exists(dir / "out"));

    // The longest name taken: its result name is 249 bytes, 6 left for "_2"
    // and more. Its job folder's first name is held: the folder takes "_2".
    const std::string longest = name65 + std::string(215 - name65.size(), 'x');
    r = run(make(sheets, longest + "y.xlsx"), {"100", true, "A"});
    EXPECT_FALSE(r.success);
    EXPECT_NE(r.message.find("工作簿文件名过长"), std::string::npos) << r.message;
    EXPECT_FALSE(fs::exists(dir / "out"));

    const std::time_t now = std::time(nullptr);
    for (std::time_t t = now; t < now + 20; ++t)
        fs::create_directories(dir / "out" / fs::u8path(longest + "_" + stamp_at(t)));
    r = run(make(sheets, longest + ".xlsx"), {"100", true, "A"});
    ASSERT_TRUE(r.success) << r.message;
    EXPECT_TRUE(has_line(r, "- 成功处理图片: 1 张"));
    EXPECT_TRUE(std::regex_match(fs::u8path(r.output_dir).filename().u8string(),
                                 std::regex(longest + R"(_\d{8}_\d{6}_2)")))
        << r.output_dir;
    for (const char* sub : {"原图", "压缩后图片"}) {
        auto names = names_in(fs::u8path(r.output_dir) / fs::u8path(sub));
        ASSERT_EQ(names.size(), 1u) << sub;
        EXPECT_LE(names[0].size(), 200u);
        EXPECT_EQ(names[0].rfind("nnnn", 0), 0u);
    }
}

// The picture file changes after it was placed and before the save: that
// picture fails alone, the rest of the workbook is saved.
TEST_F(JobFilesTest, APictureThatChangedBeforeTheSaveFailsAlone) {
    auto input = make(json::array(
        {{{"title", "S"},
          {"cells", {{"B2", pictures.url("/photo.jpg")}, {"B3", pictures.url("/p200.jpg")}}}}}));
    struct Tamperer : vt::RecordingReporter {
        job::WorkbookJob* job = nullptr;
        void status(const job::JobStatus& st) override {
            // After the first picture: its compressed copy gets other bytes.
            if (statuses.empty())
                for (const auto& e : fs::directory_iterator(fs::u8path(job->output_dir()) /
                                                            fs::u8path("压缩后图片")))
                    vt::write_file(e.path(), "not the picture any more");
            vt::RecordingReporter::status(st);
        }
    } reporter;
    job::WorkbookJob job(input, (dir / "out").u8string(), {}, reporter);
    reporter.job = &job;
    job.run();

    ASSERT_TRUE(reporter.success) << reporter.message;
    EXPECT_TRUE(has_line(reporter, "- 成功处理图片: 1 张\n- 处理失败: 1 张\n- 总计处理: 2 张"));
    std::string result;
    for (const auto& n : names_in(fs::u8path(reporter.output_dir)))
        if (n.find("处理完成") != std::string::npos)
            result = (fs::u8path(reporter.output_dir) / fs::u8path(n)).u8string();
    json s = vt::read_back(result)["sheets"][0];
    EXPECT_EQ(s["cells"]["B2"], json::array({"text", pictures.url("/photo.jpg")}));
    ASSERT_EQ(s["images"].size(), 1u);
    EXPECT_EQ(s["images"][0]["size"][0].get<int>(), 200);
    expect_no_scratch(fs::u8path(reporter.output_dir));
}
