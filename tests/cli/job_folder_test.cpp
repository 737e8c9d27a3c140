// The job folder of vantorix-cli: runs of the same workbook into the same
// folder, started together, each make a folder of their own and end with
// every picture in it; a workbook whose file name is not UTF-8 gives a job
// folder and a result whose names are.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <regex>
#include <set>
#include <thread>

#include "core/text.h"
#include "tests/job/workbook_fixture.h"
#include "tests/support/http_server.h"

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

bool is_utf8(const std::string& s) {
    return text::replace_invalid_utf8(s, "?") == s;
}

// A workbook of `count` picture cells (B2, B3, ...), each its own PNG made
// by Pillow, served on the loopback.
struct PictureBook {
    explicit PictureBook(int count, const std::string& name = "book.xlsx") : count(count) {
        json pictures = json::array(), cells = json::object();
        for (int i = 0; i < count; ++i)
            pictures.push_back({{"path", (dir / ("p" + std::to_string(i) + ".png")).u8string()},
                                {"size", {40 + i, 30}}});
        vt::make_workbook({{"pictures", pictures}}, dir);
        for (int i = 0; i < count; ++i) {
            const std::string path = "/p" + std::to_string(i) + ".png";
            const std::string png = vt::read_file(dir / ("p" + std::to_string(i) + ".png"));
            fs::remove(dir / ("p" + std::to_string(i) + ".png"));
            bytes.push_back(png);
            server.routes().Get(path, [png](const httplib::Request&, httplib::Response& res) {
                res.set_content(png, "image/png");
            });
        }
        server.start();
        for (int i = 0; i < count; ++i)
            cells["B" + std::to_string(i + 2)] = server.url("/p" + std::to_string(i) + ".png");
        input = (dir / fs::u8path(name)).u8string();
        vt::make_workbook({{"path", input}, {"sheets", {{{"title", "Sheet1"}, {"cells", cells}}}}},
                          dir);
    }

    // Every picture in the job folder under its default name, the same bytes
    // as served, a compressed copy of each, and every cell of the result
    // (read by openpyxl) holding its picture in place of its address.
    void expect_whole_job(const fs::path& job) const {
        std::vector<std::string> expected;
        for (int i = 0; i < count; ++i) expected.push_back(std::to_string(i + 2) + "_B_Sheet1.png");
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(names_in(job / fs::u8path("原图")), expected) << job;
        EXPECT_EQ(names_in(job / fs::u8path("压缩后图片")), expected) << job;
        for (int i = 0; i < count; ++i)
            EXPECT_TRUE(vt::read_file(job / fs::u8path("原图") /
                                      (std::to_string(i + 2) + "_B_Sheet1.png")) == bytes[i])
                << job << " row " << i + 2;
        std::string result;
        for (const auto& n : names_in(job))
            if (n.find("_处理完成_") != std::string::npos)
                result = (job / fs::u8path(n)).u8string();
        ASSERT_FALSE(result.empty()) << job;
        const json sheet = vt::read_back(result)["sheets"][0];
        EXPECT_EQ(sheet["images"].size(), static_cast<std::size_t>(count)) << job;
        // The job empties each cell whose picture it placed.
        for (int i = 0; i < count; ++i) {
            const std::string ref = "B" + std::to_string(i + 2);
            if (sheet["cells"].contains(ref)) {
                EXPECT_EQ(sheet["cells"][ref], json::array({"text", ""})) << job << " " << ref;
            }
        }
    }

    vt::TempDir dir;
    int count;
    std::vector<std::string> bytes;
    vt::HttpServer server;
    std::string input;
};

// The text after `prefix` on each line of `out` that holds it.
std::vector<std::string> after(const std::string& out, const std::string& prefix) {
    std::vector<std::string> found;
    std::size_t pos = 0;
    while ((pos = out.find(prefix, pos)) != std::string::npos) {
        pos += prefix.size();
        found.push_back(out.substr(pos, out.find('\n', pos) - pos));
    }
    return found;
}

}  // namespace

// Two, then five, programs started together on one workbook and one output
// folder, alternately one cell after another and working ahead. The names
// their job folders would take in the seconds around the start are held by
// folders made beforehand (with a file in each), so every run meets a taken
// name, and runs that start in the same second meet each other's.
TEST(CliJobFolder, RunsStartedTogetherEachHaveAFolderOfTheirOwn) {
    for (int runs : {2, 5}) {
        SCOPED_TRACE(std::to_string(runs) + " runs");
        PictureBook book(12);
        const fs::path out = book.dir / "out";
        // Start just after a second begins, so that the runs likely share it.
        const auto now = std::chrono::system_clock::now();
        std::this_thread::sleep_until(std::chrono::time_point_cast<std::chrono::seconds>(now) +
                                      std::chrono::milliseconds(1050));
        const std::time_t start = std::time(nullptr);
        std::set<std::string> held;
        for (std::time_t t = start - 1; t < start + 60; ++t) {
            const fs::path planted = out / ("book_" + stamp_at(t));
            fs::create_directories(planted);
            vt::write_file(planted / "keep.txt", "made before the runs");
            held.insert(planted.u8string());
        }

        std::vector<vt::ProcessResult> results(runs);
        std::vector<std::thread> threads;
        for (int i = 0; i < runs; ++i)
            threads.emplace_back([&, i] {
                std::vector<std::string> argv = {VANTORIX_CLI, book.input, out.u8string()};
                if (i % 2 == 1) argv.insert(argv.end(), {"--parallel", "1"});
                results[i] = vt::run_process(argv, {}, 240);
            });
        for (auto& t : threads) t.join();

        std::set<std::string> folders;
        std::map<std::string, int> per_stamp;
        for (int i = 0; i < runs; ++i) {
            const vt::ProcessResult& r = results[i];
            ASSERT_EQ(r.exit_code, 0) << "run " << i << "\n" << r.out << r.err;
            const std::vector<std::string> made = after(r.out, "创建输出目录: ");
            ASSERT_EQ(made.size(), 1u) << r.out;
            const std::string folder = made[0];
            EXPECT_EQ(held.count(folder), 0u) << folder;
            EXPECT_TRUE(folders.insert(folder).second) << "two runs in " << folder;
            EXPECT_EQ(fs::u8path(folder).parent_path(), out);
            // The taken name it met, and the one it took instead.
            const std::vector<std::string> taken = after(r.out, "输出目录 ");
            ASSERT_EQ(taken.size(), 1u) << r.out;
            std::smatch m;
            ASSERT_TRUE(std::regex_match(taken[0], m, std::regex(R"((.*) 已被占用，改用 (.*))")))
                << taken[0];
            EXPECT_EQ(held.count(m[1].str()), 1u) << m[1];
            EXPECT_EQ(m[2].str(), folder);
            EXPECT_TRUE(std::regex_match(fs::u8path(folder).filename().u8string(),
                                         std::regex(R"(book_\d{8}_\d{6}_\d+)")))
                << folder;
            EXPECT_NE(r.out.find("- 成功处理图片: 12 张\n- 处理失败: 0 张"), std::string::npos)
                << r.out;
            EXPECT_NE(r.out.find("✅"), std::string::npos);
            EXPECT_NE(r.out.find("输出目录: " + folder + "\n"), std::string::npos) << r.out;
            book.expect_whole_job(fs::u8path(folder));
            ++per_stamp[m[1].str()];
        }
        // The folders made beforehand hold what they held.
        for (const std::string& h : held)
            EXPECT_EQ(names_in(fs::u8path(h)), std::vector<std::string>{"keep.txt"}) << h;
        EXPECT_EQ(names_in(out).size(), held.size() + runs);
        int most = 0;
        for (const auto& [name, n] : per_stamp) most = std::max(most, n);
        std::cout << "[ info ] " << runs << " runs, at most " << most
                  << " of them in the same second\n";
    }
}

// On Linux a file name may hold any bytes. The job folder and the result
// take the workbook's name with each part that is not UTF-8 as "_".
TEST(CliJobFolder, AWorkbookNameThatIsNotUtf8GivesUtf8Names) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows file names are UTF-16: none holds bytes that are not UTF-8";
#endif
    PictureBook book(2);
    const std::string odd = (book.dir / "价\xff格\xe4\xb8.xlsx").u8string();
    fs::copy_file(book.input, odd);
    const fs::path out = book.dir / "out";
    auto r = vt::run_process({VANTORIX_CLI, odd, out.u8string()}, {}, 120);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    const std::vector<std::string> folders = names_in(out);
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_TRUE(std::regex_match(folders[0], std::regex(R"(价_格__\d{8}_\d{6})"))) << folders[0];
    const fs::path job = out / fs::u8path(folders[0]);
    const std::vector<std::string> top = names_in(job);
    ASSERT_EQ(top.size(), 3u);
    EXPECT_EQ(std::count_if(top.begin(), top.end(),
                            [](const std::string& n) {
                                return std::regex_match(
                                    n, std::regex(R"(价_格__处理完成_\d{8}_\d{6}\.xlsx)"));
                            }),
              1)
        << top[0];
    book.expect_whole_job(job);
    for (const auto& e : fs::recursive_directory_iterator(out))
        EXPECT_TRUE(is_utf8(e.path().filename().u8string())) << e.path();
}
