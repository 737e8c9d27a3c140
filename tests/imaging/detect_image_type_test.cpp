/*
 * Small files with chosen leading bytes go through `detect_image_type_and_fix_extension` in a
 * temporary folder, and the tests then compare the returned path and format, the files on disk and
 * the captured log lines. One table settles which bytes count as which format, a second how a
 * mismatched name is repaired. Two further tests cover failures, which come back as the original
 * path with no format plus an error line, not as an exception. The last test checks the extension
 * helpers on plain strings without touching the disk.
 */
#include "imaging/detect_image_type.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "imaging/file_extension.h"
#include "tests/imaging/fixtures.h"
#include "tests/support/log_capture.h"

namespace vantorix::imaging {
namespace {

using log::Level;
using namespace std::string_literals;
using testing::bytes;
using testing::LogCapture;
using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;

const std::string JPEG_HEAD = bytes({0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10, 'J', 'F', 'I', 'F', 0});
const std::string PNG_HEAD = bytes({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 0x0D});
// The `s` suffix keeps the zero bytes; converted from a plain literal, the string would end at the
// first one.
const std::string GIF_HEAD = "GIF89a\x10\x00\x10\x00"s;

struct SignatureCase {
    const char* label;
    std::string header;
    std::optional<std::string> format;
    bool whole_file = false;  // the file holds the header alone, else 64 more bytes follow
};

TEST(DetectImageType, SignatureTable) {
    // Kept apart from the literals that follow. Those are split after `\x1C` because a hex escape
    // takes in every hex digit after it, so the `f` of `ftyp` would join the number.
    const std::string zeros3 = bytes({0, 0, 0});
    // Near misses sit beside the matches to mark the limits. `avif` at bytes 12 to 15, after
    // `ftypmif1`, counts if the file starts with three zeros, but at byte 16 it does not.
    // `ftypavif` at byte 4 counts whatever the first four bytes are.
    const std::vector<SignatureCase> cases = {
        {"jpeg", JPEG_HEAD, "JPEG"},
        {"jpeg-3-bytes-only", bytes({0xFF, 0xD8, 0xFF}), "JPEG", true},
        {"jpeg-2-bytes", bytes({0xFF, 0xD8}), std::nullopt, true},
        {"png", PNG_HEAD, "PNG"},
        {"png-7-bytes", PNG_HEAD.substr(0, 7), std::nullopt, true},
        {"gif87a", "GIF87a....", "GIF"},
        {"gif89a", GIF_HEAD, "GIF"},
        {"gif-lower-case", "gif89a....", std::nullopt},
        {"gif88a", "GIF88a....", std::nullopt},
        {"webp", "RIFF\x24\x00\x00\x00WEBPVP8 "s, "WEBP"},
        {"riff-wave", "RIFF\x24\x00\x00\x00WAVEfmt "s, std::nullopt},
        {"webp-beyond-16-bytes", "RIFF\x24\x00\x00\x00XXXXXXXXWEBP"s, std::nullopt},
        {"avif",
         zeros3 + "\x1C"
                  "ftypavif\0\0\0\0"s,
         "AVIF"},
        {"avif-brand-after-minor",
         zeros3 + "\x1C"
                  "ftypmif1avif"s,
         "AVIF"},
        {"avif-later-brand-only",
         zeros3 + "\x20"
                  "ftypmif1\0\0\0\0"
                  "avif"s,
         std::nullopt},
        {"heic",
         zeros3 + "\x18"
                  "ftypheic\0\0\0\0"s,
         std::nullopt},
        {"ftypavif-anywhere", "XYZWftypavif....", "AVIF"},
        {"avif-without-leading-zeros",
         "\x01\x00\x00\x1C"
         "ftypmif1avif"s,
         std::nullopt},
        {"text", "hello, world", std::nullopt},
        {"empty", "", std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        std::string path = (dir / "x.bin").u8string();
        // The short cases must stay short: with padding, the 2-byte JPEG case would no longer test
        // a file that ends inside the signature.
        write_file(path, c.whole_file ? c.header : c.header + std::string(64, 'z'));
        LogCapture log;
        auto [result_path, format] = detect_image_type_and_fix_extension(path);
        EXPECT_EQ(format, c.format);
        // An unknown format leaves no trace: same path, file still there, nothing logged at any
        // level.
        if (!c.format) {
            EXPECT_EQ(result_path, path);
            EXPECT_TRUE(log.records().empty());
            EXPECT_TRUE(fs::exists(path));
        } else {
            EXPECT_TRUE(log.contains(Level::Info, "检测到图片格式: " + *c.format));
        }
    }
}

struct RenameCase {
    const char* name;
    std::string header;
    const char* expected_name;
    // An empty string still means a rename, of a name that had no extension.
    const char* warned_from;  // nullptr: no rename
};

// A right extension in capitals stays, but `.jpeg` becomes `.jpg` although the format agrees. In
// `.jpg` the leading dot starts no extension, so the new one is appended: `.jpg.png`.
TEST(DetectImageType, RepairsTheExtension) {
    const std::vector<RenameCase> cases = {
        {"photo.jpeg", JPEG_HEAD, "photo.jpg", ".jpeg"},
        {"photo.JPG", JPEG_HEAD, "photo.JPG", nullptr},
        {"photo.PNG", PNG_HEAD, "photo.PNG", nullptr},
        {"photo.png", JPEG_HEAD, "photo.jpg", ".png"},
        {"a.b.png", GIF_HEAD, "a.b.gif", ".png"},
        {"noext", PNG_HEAD, "noext.png", ""},
        {".jpg", PNG_HEAD, ".jpg.png", ""},
        {"图片 1.webp", JPEG_HEAD, "图片 1.jpg", ".webp"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // The dot in the folder name must not be taken for the file's extension: `d.x/noext` has
        // to become `d.x/noext.png`.
        fs::create_directory(dir / "d.x");
        // The names are UTF-8, as the job hands them over; a narrow path
        // would be read in the code page on Windows.
        const std::string path = (dir / "d.x" / fs::u8path(c.name)).u8string();
        write_file(fs::u8path(path), c.header + "rest of the file");
        LogCapture log;
        auto [result_path, format] = detect_image_type_and_fix_extension(path);
        const std::string expected = (dir / "d.x" / fs::u8path(c.expected_name)).u8string();
        EXPECT_EQ(result_path, expected);
        EXPECT_TRUE(format.has_value());
        EXPECT_TRUE(fs::exists(fs::u8path(expected)));
        EXPECT_EQ(testing::read_file(fs::u8path(expected)), c.header + "rest of the file");
        if (c.warned_from) {
            EXPECT_FALSE(fs::exists(fs::u8path(path)));
            const std::string ext = current_extension(expected);
            // Comparing the whole list fixes the order and rules out extra lines: format found,
            // mismatch warned, rename reported.
            EXPECT_EQ(log.lines(), (std::vector<std::string>{
                                       "INFO - 检测到图片格式: " + *format,
                                       "WARNING - 文件扩展名不匹配实际格式，修正: " +
                                           std::string(c.warned_from) + " -> " + ext,
                                       "INFO - 已重命名文件: " + path + " -> " + expected}));
        } else {
            EXPECT_EQ(log.lines(), std::vector<std::string>{"INFO - 检测到图片格式: " + *format});
        }
    }
}

TEST(DetectImageType, MissingFileFailsWithErrorLine) {
    TempDir dir;
    const std::string path = (dir / "gone.jpg").u8string();
    LogCapture log;
    auto [result_path, format] = detect_image_type_and_fix_extension(path);
    EXPECT_EQ(result_path, path);
    EXPECT_FALSE(format.has_value());
    // Stops the test here if the count is wrong, as the next line reads element 0.
    ASSERT_EQ(log.messages(Level::Error).size(), 1u);
    EXPECT_EQ(log.messages(Level::Error)[0].rfind("检测图片类型出错: ", 0), 0u);
}

// The bytes are a valid JPEG, yet the format comes back empty because the rename fails. Both files
// must keep their contents.
TEST(DetectImageType, NeverReplacesAFileUnderTheNewName) {
    TempDir dir;
    const std::string path = (dir / "photo.png").u8string();
    const std::string taken = (dir / "photo.jpg").u8string();
    write_file(path, JPEG_HEAD + "new");
    write_file(taken, "earlier picture");
    LogCapture log;
    auto [result_path, format] = detect_image_type_and_fix_extension(path);
    EXPECT_EQ(result_path, path);
    EXPECT_FALSE(format.has_value());
    EXPECT_EQ(testing::read_file(taken), "earlier picture");
    EXPECT_EQ(testing::read_file(path), JPEG_HEAD + "new");
    // The warning comes before the rename is tried, so it appears even though the name stays.
    EXPECT_TRUE(log.contains(Level::Warning, "文件扩展名不匹配实际格式，修正: .png -> .jpg"));
    EXPECT_TRUE(log.contains_prefix(Level::Error, "检测图片类型出错: "));
}

TEST(FileExtension, TakesTheLastDotOfTheName) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/a/b/photo.JPeG", ".jpeg"}, {"/a/b.c/photo", ""}, {"/a/.jpg", ""},     {"/a/..jpg", ""},
        {"/a/.x.PNG", ".png"},        {"photo.", "."},      {"a.tar.gz", ".gz"},
    };
    for (const auto& [path, ext] : cases) {
        EXPECT_EQ(current_extension(path), ext) << path;
        // The extension is returned in lower case, so the tail is cut from the path itself: for
        // `photo.JPeG`, `.jpeg` gives the length 5 and the last five characters restore `.JPeG`.
        EXPECT_EQ(
            without_extension(path) + (ext.empty() ? "" : path.substr(path.size() - ext.size())),
            path);
    }
    EXPECT_EQ(without_extension("/a/b.c/photo"), "/a/b.c/photo");
    EXPECT_EQ(without_extension("/a/x.avif"), "/a/x");
}

}  // namespace
}  // namespace vantorix::imaging
