// HEIC pictures as phones write them, on every build: decoded as Debian's
// libheif decodes them, and compressed to the copy the Linux build makes.
// The fixtures in data/ come from Debian's libheif tools
// (data/make_heic_fixtures.sh): HEIC files written by heif-enc from Pillow
// and ImageMagick pictures, their pixels as heif-convert decodes them, and
// the copies the Linux build makes: big_copy.jpg of big.heic under a ".jpg"
// name, *_copy.heic of each HEIC under its own name.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/log.h"
#include "imaging/compress_image.h"
#include "imaging/detail/orientation.h"
#include "imaging/detail/picture_source.h"
#include "imaging/image_size.h"
#include "imaging/workbook_picture.h"
#include "tests/imaging/fixtures.h"
#include "tests/support/log_capture.h"

namespace vantorix::imaging {
namespace {

namespace fs = std::filesystem;
using testing::LogCapture;
using testing::read_file;
using testing::TempDir;
using Level = log::Level;

fs::path fixture(const std::string& name) {
    return fs::u8path(HEIC_FIXTURES_DIR) / name;
}

// The largest difference of any sample of two pictures of the same shape.
double largest_difference(const vips::VImage& a, const vips::VImage& b) {
    return (a.cast(VIPS_FORMAT_INT) - b.cast(VIPS_FORMAT_INT)).abs().max();
}

// A folder with a Chinese name, where the job keeps its downloads.
struct Folder {
    TempDir dir;
    fs::path originals = dir.path() / fs::u8path("原图");
    Folder() { fs::create_directory(originals); }
    std::string add(const std::string& fixture_name, const std::string& as) const {
        const fs::path to = originals / fs::u8path(as);
        fs::copy_file(fixture(fixture_name), to);
        return to.u8string();
    }
    std::string copy(const std::string& name) const {
        return (dir.path() / fs::u8path("压缩后图片") / fs::u8path(name)).u8string();
    }
};

TEST(HeicPicture, DecodesToTheSamePixelsAsDebiansLibheif) {
    // phone.heic carries an EXIF orientation (a quarter turn) but no
    // rotation of its own: libheif shows it as stored, and so does the
    // program. deep.heic has 10 bits a sample, alpha.heic a see-through half.
    struct Case {
        const char* heic;
        const char* decoded;
        int width, height, bands;
        VipsBandFormat format;
    };
    for (const Case& c : {Case{"phone.heic", "phone.png", 96, 64, 3, VIPS_FORMAT_UCHAR},
                          Case{"alpha.heic", "alpha.png", 64, 48, 4, VIPS_FORMAT_UCHAR},
                          Case{"deep.heic", "deep.png", 96, 64, 3, VIPS_FORMAT_USHORT}}) {
        SCOPED_TRACE(c.heic);
        const PixelSize size = image_size(fixture(c.heic).u8string());
        EXPECT_EQ(size, (PixelSize{c.width, c.height}));

        Picture picture = open_picture(fixture(c.heic).u8string());
        EXPECT_EQ(picture.format_name, "HEIF");
        EXPECT_EQ(orientation_of(picture.image), 1);
        const vips::VImage expected =
            vips::VImage::new_from_file(fixture(c.decoded).u8string().c_str());
        ASSERT_EQ(picture.image.width(), c.width);
        ASSERT_EQ(picture.image.height(), c.height);
        ASSERT_EQ(picture.image.bands(), c.bands);
        EXPECT_EQ(picture.image.format(), c.format);
        EXPECT_EQ(expected.format(), c.format);
        EXPECT_EQ(largest_difference(picture.image, expected), 0.0);
    }
}

TEST(HeicPicture, ResizedUnderAJpegNameGivesTheLinuxBuildsCopy) {
    // A 2400x1600 phone picture downloaded under a ".jpg" name: shrunk to
    // 1920x1280 and written as JPEG, byte for byte the Linux build's copy.
    Folder f;
    const std::string source = f.add("big.heic", "商品.jpg");
    LogCapture log;
    const CompressionResult r = compress_image(source, f.copy("商品.jpg"));
    ASSERT_TRUE(r.success);
    EXPECT_EQ(fs::u8path(r.output_path).extension(), ".jpg");
    EXPECT_TRUE(log.contains(Level::Info, "原始图片尺寸: 2400x1600"));
    EXPECT_TRUE(log.contains(Level::Info, "调整图片尺寸为: 1920x1280"));
    EXPECT_TRUE(log.contains(Level::Info, "格式1为-->JPG"));
    EXPECT_TRUE(read_file(fs::u8path(r.output_path)) == read_file(fixture("big_copy.jpg")));
}

TEST(HeicPicture, CopyUnderItsOwnNameIsTheLinuxBuildsHeif) {
    // HEIF again, HEVC through libheif and x265 (Debian's on Linux, the
    // dependency cache's on Windows), byte for byte the Linux build's copy:
    // 8-bit, shrunk, with alpha, and a 10-bit picture written at 12 bits.
    struct Case {
        const char* heic;
        const char* as;
        const char* saved_as;
        const char* linux_copy;
        int width, height, bands;
        const char* decoded;  // the source's pixels, for a copy not shrunk
    };
    for (const Case& c :
         {Case{"big.heic", "照片.heic", "HEIC", "big_copy.heic", 1920, 1280, 3, nullptr},
          Case{"phone.heic", "小图.heic", "HEIF", "phone_copy.heic", 96, 64, 3, "phone.png"},
          Case{"alpha.heic", "透明.heif", "HEIF", "alpha_copy.heic", 64, 48, 4, "alpha.png"},
          Case{"deep.heic", "深色.heic", "HEIF", "deep_copy.heic", 96, 64, 3, "deep.png"}}) {
        SCOPED_TRACE(c.heic);
        Folder f;
        const std::string source = f.add(c.heic, c.as);
        LogCapture log;
        const CompressionResult r = compress_image(source, f.copy(c.as));
        ASSERT_TRUE(r.success);
        EXPECT_EQ(r.output_path, f.copy(c.as));
        EXPECT_TRUE(log.contains(Level::Info, std::string("格式1为-->") + c.saved_as));
        EXPECT_TRUE(log.contains(Level::Info, std::string("保存为原始格式: ") + c.saved_as));
        EXPECT_FALSE(log.contains_prefix(Level::Info, "将"));
        EXPECT_TRUE(read_file(fs::u8path(r.output_path)) == read_file(fixture(c.linux_copy)));

        // Read back as the program reads HEIC: the picture as stored, not
        // turned by its EXIF tag, and near the source's pixels.
        const Picture copy = open_picture(r.output_path);
        EXPECT_EQ(copy.format_name, "HEIF");
        ASSERT_EQ(copy.image.width(), c.width);
        ASSERT_EQ(copy.image.height(), c.height);
        ASSERT_EQ(copy.image.bands(), c.bands);
        if (c.decoded) {
            const vips::VImage expected =
                vips::VImage::new_from_file(fixture(c.decoded).u8string().c_str());
            EXPECT_EQ(copy.image.format(), expected.format());
            // In steps of 8 bits, for the 16-bit pictures too.
            const double scale = expected.format() == VIPS_FORMAT_USHORT ? 257.0 : 1.0;
            const vips::VImage difference =
                (copy.image.cast(VIPS_FORMAT_INT) - expected.cast(VIPS_FORMAT_INT)).abs();
            EXPECT_LT(difference.avg() / scale, 4.0);
        }
    }
}

TEST(HeicPicture, HeifCopyGoesIntoTheWorkbookAsPng) {
    // The workbook holds a PNG of a HEIF copy, with the copy's pixels: 8-bit,
    // with alpha, and 16-bit for the 12-bit copy.
    for (const char* name : {"phone_copy.heic", "alpha_copy.heic", "deep_copy.heic"}) {
        SCOPED_TRACE(name);
        const std::string png = picture_to_png(read_file(fixture(name)), fixture(name).u8string());
        ASSERT_EQ(png.rfind("\x89PNG\r\n\x1A\n", 0), 0u);
        const vips::VImage placed = vips::VImage::new_from_buffer(png, "");
        const Picture copy = open_picture(fixture(name).u8string());
        ASSERT_EQ(placed.width(), copy.image.width());
        ASSERT_EQ(placed.height(), copy.image.height());
        ASSERT_EQ(placed.bands(), copy.image.bands());
        EXPECT_EQ(placed.format(), copy.image.format());
        EXPECT_EQ(largest_difference(placed, copy.image), 0.0);
    }
}

TEST(HeicPicture, CutShortFailsThatPictureOnly) {
    // The first half of a download: the coded picture is cut off.
    Folder f;
    const std::string whole = read_file(fixture("big.heic"));
    const fs::path cut = f.originals / "cut.heic";
    testing::write_file(cut, whole.substr(0, whole.size() / 2));
    LogCapture log;
    const CompressionResult r = compress_image(cut.u8string(), f.copy("cut.heic"));
    EXPECT_FALSE(r.success);
    EXPECT_NE(r.failure, CompressionFailure::none);
    EXPECT_TRUE(log.contains_prefix(Level::Error, "压缩图片时出错: "));
    EXPECT_FALSE(fs::exists(fs::u8path(f.copy("cut.heic"))));
    EXPECT_FALSE(fs::exists(fs::u8path(f.copy("cut.jpg"))));
}

}  // namespace
}  // namespace vantorix::imaging
