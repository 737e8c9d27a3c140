// Saving safely: nothing replaced, the package taken from the file as it was
// loaded, pictures kept as they were when staged, no scratch file left.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>

#include "core/error.h"
#include "tests/support/small_disk.h"
#include "tests/support/windows_skips.h"
#include "tests/xlsx/fixtures.h"
#include "xlsx/workbook.h"

namespace vantorix::xlsx {

using nlohmann::json;
using testing::fixture;
using testing::read_back;
using testing::TempDir;
namespace fs = std::filesystem;

namespace {

int scratch_files_in(const fs::path& folder) {
    int n = 0;
    for (const auto& e : fs::directory_iterator(folder)) n += e.path().extension() == ".tmp";
    return n;
}

}  // namespace

TEST(SaveSafety, AResultNeverReplacesAFile) {
    TempDir dir;
    auto wb = Workbook::load(fixture("openpyxl_values.xlsx"));
    const std::string target = (dir / "out.xlsx").u8string();
    testing::write_file(target, "someone else's file");
    EXPECT_EQ(wb.save(target), (dir / "out_2.xlsx").u8string());
    EXPECT_EQ(wb.save(target), (dir / "out_3.xlsx").u8string());
    EXPECT_EQ(testing::read_file(target), "someone else's file");
    EXPECT_EQ(read_back((dir / "out_3.xlsx").u8string())["sheets"][0]["cells"]["A1"],
              json::array({"text", "text"}));
#ifndef _WIN32  // see NO_SYMBOLIC_LINKS_ON_WINDOWS
    // A link at the name is a taken name too; its target stays untouched.
    fs::create_symlink(dir / "elsewhere.xlsx", dir / "link.xlsx");
    EXPECT_EQ(wb.save((dir / "link.xlsx").u8string()), (dir / "link_2.xlsx").u8string());
    EXPECT_FALSE(fs::exists(dir / "elsewhere.xlsx"));
#endif
    EXPECT_EQ(scratch_files_in(dir.path()), 0);
}

TEST(SaveSafety, TheResultComesFromTheFileAsLoaded) {
    // Another program saves the input (writes elsewhere, renames over it)
    // after the load: every part of the result comes from the loaded version.
    TempDir dir;
    const fs::path input = dir / "in.xlsx";
    fs::copy_file(fixture("openpyxl_values.xlsx"), input);
    auto wb = Workbook::load(input.u8string());
    fs::copy_file(fixture("xlsxwriter_pictures.xlsx"), dir / "other.xlsx");
    testing::save_over(dir / "other.xlsx", input);
    wb.sheet(0).set_cell_text(1, 2, "edited");
    const std::string out = wb.save((dir / "out.xlsx").u8string());
    json back = read_back(out);
    json original = read_back(fixture("openpyxl_values.xlsx"));
    ASSERT_EQ(back["sheets"].size(), original["sheets"].size());
    original["sheets"][0]["cells"]["B1"] = json::array({"text", "edited"});
    for (size_t s = 0; s < back["sheets"].size(); ++s)
        EXPECT_EQ(back["sheets"][s]["cells"], original["sheets"][s]["cells"]) << s;
}

TEST(SaveSafety, StagedPicturesAreSavedAsReadAndFailedOnesLeave) {
    TempDir dir;
    const std::string png = testing::read_file(fixture("red97.png"));
    auto wb = Workbook::load(fixture("openpyxl_values.xlsx"));
    std::vector<std::string> paths;
    for (int i = 0; i < 4; ++i) {
        paths.push_back((dir / ("p" + std::to_string(i) + ".png")).u8string());
        testing::write_file(paths.back(), png + std::string(static_cast<std::size_t>(i) + 1, 'z'));
        wb.sheet(i % 2).add_picture(2 + i, 3, paths.back(), 10, 10);
    }
    testing::write_file(paths[1], "changed");  // sheet 1, row 3
    fs::remove(paths[2]);                      // sheet 0, row 4

    std::vector<PictureFailure> failures = wb.stage_pictures(dir.path().u8string());
    ASSERT_EQ(failures.size(), 2u);
    EXPECT_EQ(failures[0].sheet, 0u);
    EXPECT_EQ(failures[0].row, 4);
    EXPECT_EQ(failures[0].column, 3);
    EXPECT_NE(failures[0].description.find(paths[2]), std::string::npos);
    EXPECT_EQ(failures[1].sheet, 1u);
    EXPECT_EQ(failures[1].row, 3);

    // Once staged, a picture's file may change: the staged bytes are saved.
    testing::write_file(paths[0], "changed later");
    const std::string out = wb.save((dir / "out.xlsx").u8string());
    json back = read_back(out);
    EXPECT_EQ(back["sheets"][0]["images"].size(), 1u);
    EXPECT_EQ(back["sheets"][1]["images"].size(), 1u);
    int media = 0;
    for (const auto& name : testing::zip_names(out)) {
        if (name.rfind("xl/media/", 0) != 0) continue;
        ++media;
        const std::string bytes = testing::zip_entry(out, name).data;
        EXPECT_TRUE(bytes == png + "z" || bytes == png + "zzzz") << name;
    }
    EXPECT_EQ(media, 2);
    EXPECT_EQ(scratch_files_in(dir.path()), 0);
}

TEST(SaveSafety, ALongNameLeavesRoomForTheScratchFiles) {
    // A 240-byte name: the scratch files beside it have short names of their
    // own, so only the name itself has to fit.
    TempDir dir;
    std::string name;
    for (int i = 0; i < 78; ++i) name += "图";
    name += ".xlsx";
    auto wb = Workbook::load(fixture("xlsxwriter_pictures.xlsx"));
    wb.sheet(0).set_cell_text(1, 1, "x");
    const std::string out = wb.save((dir / fs::u8path(name)).u8string());
    EXPECT_EQ(fs::u8path(out).filename().u8string(), name);
    EXPECT_EQ(scratch_files_in(dir.path()), 0);
}

}  // namespace vantorix::xlsx

namespace vantorix::xlsx {

TEST(SaveSafety, AFullDiskFailsTheSaveNotThePictures) {
    // Pictures on an ordinary disk, scratch files and the result on a full
    // one: no picture is to blame, so none leaves its sheet; the failure is
    // thrown, naming the folder or the result, never a temporary file.
    testing::SmallDisk disk(1 << 20);
    VANTORIX_SKIP_WITHOUT(disk);
    disk.fill("filler.bin");
    TempDir dir;
    const std::string png = testing::read_file(fixture("red97.png"));
    auto wb = Workbook::load(fixture("openpyxl_values.xlsx"));
    for (int i = 0; i < 3; ++i) {
        const std::string path = (dir / ("p" + std::to_string(i) + ".png")).u8string();
        testing::write_file(path, png + std::string(static_cast<std::size_t>(i) + 1, 'z'));
        wb.sheet(0).add_picture(2 + i, 3, path, 10, 10);
    }
    const std::string nospace = std::strerror(ENOSPC);
    const std::string folder = disk.path().u8string();
    try {
        wb.stage_pictures(folder);
        ADD_FAILURE() << "staging on a full disk went through";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "保存工作簿失败: 图片无法暂存到 " + folder + ": " + nospace);
    }
    const std::string target = (disk.path() / "out.xlsx").u8string();
    try {
        wb.save(target);
        ADD_FAILURE() << "saving on a full disk went through";
    } catch (const Error& e) {
        const std::string text = e.what();
        EXPECT_EQ(text.rfind("保存工作簿失败: ", 0), 0u) << text;
        EXPECT_NE(text.find(nospace), std::string::npos) << text;
        EXPECT_EQ(text.find(".tmp"), std::string::npos) << text;
    }
    std::set<std::string> left;
    for (const auto& e : fs::directory_iterator(disk.path()))
        left.insert(e.path().filename().u8string());
    EXPECT_EQ(left, std::set<std::string>{"filler.bin"});
    // Every picture is still there for a save with room.
    EXPECT_TRUE(wb.stage_pictures(dir.str()).empty());
    const std::string out = wb.save((dir / "out.xlsx").u8string());
    EXPECT_EQ(read_back(out)["sheets"][0]["images"].size(), 3u);
    EXPECT_EQ(scratch_files_in(dir.path()), 0);
}

}  // namespace vantorix::xlsx
