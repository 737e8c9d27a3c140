// The whole job over pictures that other programs made the way users' files
// are: bitmaps of every version, phone photos carrying each EXIF orientation,
// a transparent PNG.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>

#include "job/process_xlsx.h"
#include "tests/imaging/user_pictures.h"
#include "tests/job/picture_server.h"
#include "tests/job/recording_reporter.h"
#include "tests/job/workbook_fixture.h"
#include "tests/support/windows_skips.h"
#include "xlsx/column.h"

using namespace vantorix;
namespace vt = vantorix::testing;
namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// Serves the files of `folder` under their names, typed by extension.
void serve_folder(vt::LoopbackServer& server, const fs::path& folder) {
    server.routes().Get(
        R"(/([^/]+))", [folder](const httplib::Request& req, httplib::Response& res) {
            const std::string name = req.matches[1];
            const fs::path file = folder / name;
            if (!fs::is_regular_file(file)) {
                res.status = 404;
                return;
            }
            const std::map<std::string, std::string> types = {
                {".jpg", "image/jpeg"}, {".png", "image/png"}, {".bmp", "image/bmp"}};
            res.set_content(vt::read_file(file), types.at(file.extension().u8string()));
        });
    server.start();
}

const json* column_entry(const json& sheet, int column) {
    for (const auto& c : sheet["columns"])
        if (c["min"] == column) return &c;
    return nullptr;
}

}  // namespace

TEST(UserPictures, EachIsEmbeddedStandingAsShownAtItsShownSize) {
    vt::TempDir dir;
    const fs::path made = dir / "made";
    fs::create_directory(made);
    ASSERT_TRUE(
        vt::make_user_pictures(JOB_TEST_DIR "/../imaging/make_user_pictures.py", "table", made));
    auto pictures = vt::read_user_pictures(made);
    ASSERT_FALSE(pictures.empty());

    // A photo turned by its tag, cut short: its header still reads, so the
    // original is embedded when it cannot be compressed, and placed at the
    // size it is shown at.
    const std::string cut = "cut_orientation_6.jpg";
    const std::string whole = vt::read_file(made / "orientation_6_2800x1200.jpg");
    vt::write_file(made / cut, whole.substr(0, whole.size() / 2));

    // Row 2, one picture to a column from B on, the cut photo last.
    vt::LoopbackServer server;
    serve_folder(server, made);
    json cells = json::object();
    for (std::size_t i = 0; i <= pictures.size(); ++i) {
        const std::string& file = i < pictures.size() ? pictures[i].file : cut;
        cells[xlsx::column_letters(static_cast<int>(i) + 2) + "2"] = server.url("/" + file);
    }
    const std::string input = (dir / "orders.xlsx").u8string();
    json sheet_layout = json::object();
    sheet_layout["title"] = "S";
    sheet_layout["cells"] = cells;
    json layout = json::object();
    layout["path"] = input;
    layout["sheets"] = json::array({sheet_layout});
    vt::make_workbook(layout, dir);

    vt::RecordingReporter r;
    job::WorkbookJob job(input, dir.str(), job::JobParams{"100", false, ""}, r);
    job.run();
    ASSERT_TRUE(r.success) << r.message;
    const long long count = static_cast<long long>(pictures.size()) + 1;
    ASSERT_FALSE(r.statuses.empty());
    EXPECT_EQ(r.statuses.back().success, count);
    EXPECT_EQ(r.statuses.back().failed, 0);
    EXPECT_EQ(std::count(r.lines.begin(), r.lines.end(), "成功压缩图片"), count - 1);

    std::string saved;
    for (const auto& e : fs::directory_iterator(fs::u8path(r.output_dir)))
        if (e.path().filename().u8string().rfind("orders_处理完成_", 0) == 0)
            saved = e.path().u8string();
    ASSERT_FALSE(saved.empty());
    const json back = vt::read_back(saved);
    const json& sheet = back["sheets"][0];
    std::map<int, json> by_column;  // 0-based, as the anchors count
    for (const auto& img : sheet["images"]) by_column[img["from"][0].get<int>()] = img;
    EXPECT_EQ(by_column.size(), static_cast<std::size_t>(count));

    // Each embedded picture has the size of its compressed copy, and its
    // column is as wide as the picture shown 100 pixels high.
    auto expect_placed = [&](int column, long long file_w, long long file_h, long long shown_w,
                             long long shown_h) {
        ASSERT_EQ(by_column.count(column - 1), 1u);
        const json& img = by_column[column - 1];
        EXPECT_EQ(img["from"][2], 1);
        EXPECT_EQ(img["size"], json::array({file_w, file_h}));
        const json* width = column_entry(sheet, column);
        ASSERT_NE(width, nullptr);
        EXPECT_NEAR((*width)["width"].get<double>() * 7, 100.0 * shown_w / shown_h, 1.0);
    };
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        const auto& p = pictures[i];
        SCOPED_TRACE(p.file + " (" + p.made_by + ")");
        expect_placed(static_cast<int>(i) + 2, p.copy.width, p.copy.height, p.copy.width,
                      p.copy.height);
    }
    {
        // The original as stored, placed as shown: 1200 × 2800.
        SCOPED_TRACE(cut);
        expect_placed(static_cast<int>(pictures.size()) + 2, 2800, 1200, 1200, 2800);
    }
}
