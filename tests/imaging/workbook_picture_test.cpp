// Pictures a workbook does not store as they are, turned into PNG.
#include <gtest/gtest.h>

#include <vips/vips8>

#include <string>

#include "core/error.h"
#include "imaging/vips_runtime.h"
#include "imaging/workbook_picture.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace vantorix::imaging {

namespace {

using testing::read_file;
using testing::TempDir;

// Pictures made by Pillow: a transparent WebP, an RGB TIFF, a larger TIFF
// whose pixel data is cut short (its header whole), and a 20000 × 10000
// one-bit TIFF (200 million pixels in a few kilobytes).
const char* const MAKE_PICTURES = R"(
import os, sys
from PIL import Image
d = sys.argv[1]
img = Image.new("RGBA", (16, 8), (0, 0, 255, 128))
img.putpixel((3, 2), (255, 0, 0, 255))
img.save(os.path.join(d, "real.webp"), "WEBP", lossless=True)
img.convert("RGB").save(os.path.join(d, "photo.tiff"), "TIFF")
Image.new("RGB", (64, 64), (10, 200, 30)).save(os.path.join(d, "whole.tiff"), "TIFF")
data = open(os.path.join(d, "whole.tiff"), "rb").read()
open(os.path.join(d, "cut.tiff"), "wb").write(data[: len(data) - 4000])
Image.new("1", (20000, 10000), 1).save(os.path.join(d, "huge.tiff"), "TIFF", compression="group4")
)";

// One Python run makes the pictures for the whole suite; the tests only read them, so their order
// does not matter.
class WorkbookPicture : public ::testing::Test {
  protected:
    // The folder is stored before the script runs, so a failed script, which leaves this function
    // at the ASSERT, still has its folder deleted at teardown.
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        auto r = testing::run_process({VANTORIX_TEST_PYTHON, "-c", MAKE_PICTURES, dir_->str()});
        ASSERT_EQ(r.exit_code, 0) << r.err;
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    // Valid only between the suite's set-up and teardown, as it dereferences `dir_`. The file need
    // not exist: "page.webp" is never written.
    static std::string path(const char* name) { return (*dir_ / name).u8string(); }
    static TempDir* dir_;
};

TempDir* WorkbookPicture::dir_ = nullptr;

}  // namespace

TEST_F(WorkbookPicture, ConvertsToPngWithThePixelsKept) {
    for (const char* name : {"real.webp", "photo.tiff"}) {
        SCOPED_TRACE(name);
        const std::string source = read_file(path(name));
        const std::string png = picture_to_png(source, path(name));
        // Searching from position 0 matches only at the very start, so this tests for the
        // eight-byte PNG signature as a prefix.
        ASSERT_EQ(png.rfind("\x89PNG\r\n\x1A\n", 0), 0u);
        ensure_vips();
        vips::VImage in = vips::VImage::new_from_buffer(source, "");
        vips::VImage out = vips::VImage::new_from_buffer(png, "");
        EXPECT_EQ(std::string(out.get_string("vips-loader")), "pngload_buffer");
        EXPECT_EQ(out.width(), 16);
        EXPECT_EQ(out.height(), 8);
        EXPECT_EQ(out.bands(), in.bands());
        // The sign is dropped before taking the maximum, so a sample that is too bright or too
        // dark counts alike; 0 means no sample in any band differs.
        EXPECT_EQ((in - out).abs().max(), 0.0);
    }
}

// The cut TIFF has 64 × 64 × 3 = 12288 bytes of pixels and lacks its last 4000 bytes, so it fails
// at the pixels and not at the header.
TEST_F(WorkbookPicture, RefusalsNameTheFile) {
    struct Case {
        const char* what;
        std::string bytes;
        std::string file;
        std::string message;
        // When true, only the start of the message is compared, as the library words the rest;
        // when false, the whole text must match.
        bool reason_follows;  // the library's reason after ": "
    } cases[] = {
        {"not a picture", "<html>no picture</html>", "page.webp", "无法识别的图片格式: ", false},
        {"200 million pixels", read_file(path("huge.tiff")), "huge.tiff",
         "图片尺寸过大，无法转换: ", false},
        {"pixels cut short", read_file(path("cut.tiff")), "cut.tiff", "图片无法转换为 PNG: ", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = path(c.file.c_str());
        try {
            picture_to_png(c.bytes, file);
            // Reached only when the conversion returns. It records a failure without throwing, so
            // the remaining cases still run.
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            const std::string text = e.what();
            const std::string named = c.message + file;
            if (c.reason_follows)
                EXPECT_EQ(text.rfind(named + ": ", 0), 0u) << text;
            else
                EXPECT_EQ(text, named);
        }
    }
}

}  // namespace vantorix::imaging
