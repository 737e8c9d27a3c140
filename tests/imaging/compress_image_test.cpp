#include "imaging/compress_image.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <thread>
#include <vector>

#include "core/error.h"
#include "tests/imaging/fixtures.h"
#include "tests/imaging/user_pictures.h"
#include "tests/support/log_capture.h"

namespace vantorix::imaging {
namespace {

using log::Level;
using testing::decode;
using testing::Decoded;
using testing::gradient;
using testing::jpeg_facts;
using testing::LogCapture;
using testing::make_picture;
using testing::read_file;
using testing::save;
using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;

std::string two_decimals(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", v);
    return buf;
}

// The size report line, from the sizes of the files as they are on disk.
std::string size_line(const std::string& source, const std::string& copy) {
    double s = static_cast<double>(fs::file_size(fs::u8path(source))),
           c = static_cast<double>(fs::file_size(fs::u8path(copy)));
    return "文件大小: " + two_decimals(s / 1024) + "KB -> " + two_decimals(c / 1024) + "KB (减少 " +
           two_decimals((s - c) / s * 100) + "%)";
}

bool contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

void expect_quality_70_jpeg(const std::string& path, bool optimised) {
    auto facts = jpeg_facts(path);
    EXPECT_EQ(facts.luminance, testing::luminance_table(70)) << path;
    EXPECT_EQ(facts.standard_huffman, !optimised) << path;
    EXPECT_FALSE(facts.has_metadata) << path;
}

struct Folders {
    TempDir dir;
    fs::path originals = dir / fs::u8path("原图");
    fs::path copies = dir / fs::u8path("压缩后图片");
    Folders() { fs::create_directory(originals); }
    std::string original(const std::string& name) const { return (originals / name).u8string(); }
    std::string copy(const std::string& name) const { return (copies / name).u8string(); }
};

TEST(CompressImage, JpegWithinLimitsIsReencodedWithEveryStepLogged) {
    Folders f;
    const std::string source = f.original("2_B_Sheet1.jpg");
    // The source carries an orientation tag (a quarter turn): the copy is
    // turned to stand as shown, and carries no tag.
    vips::VImage tagged = gradient(800, 600).copy();
    tagged.set("orientation", 6);
    save(tagged, "jpegsave", source, vips::VImage::option()->set("Q", 95));
    ASSERT_TRUE(jpeg_facts(source).has_metadata);
    const std::string wanted = f.copy("2_B_Sheet1.jpg");

    LogCapture log;
    CompressionResult r = compress_image(source, wanted);
    ASSERT_TRUE(r.success);
    EXPECT_EQ(r.output_path, wanted);
    EXPECT_EQ(r.image_path, source);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "INFO - 原始图片文件大小: " +
                                   std::to_string(fs::file_size(fs::u8path(source))) + " 字节",
                               "INFO - 检测到图片格式: JPEG",
                               "INFO - 即将打开图片--->" + source,
                               "INFO - 原始图片尺寸: 600x800",
                               "INFO - 格式1为-->JPEG",
                               "INFO - 格式2为-->JPEG",
                               "INFO - 以JPEG格式压缩，质量=70",
                               "INFO - 图片压缩完成: " + source + " -> " + wanted,
                               "INFO - " + size_line(source, wanted),
                           }));
    auto out = decode(wanted);
    EXPECT_EQ(out.loader, "jpegload");
    EXPECT_EQ(out.width, 600);
    EXPECT_EQ(out.height, 800);
    expect_quality_70_jpeg(wanted, true);
}

TEST(CompressImage, ACopyNeverReplacesOrFollowsWhatHoldsItsName) {
    // A file, or a link planted at the copy's name (pointing outside the
    // folder, at a file or at nothing): the compression fails, nothing that
    // was there changes, and no scratch file stays; whether or not the
    // picture is resized first.
    for (int width : {400, 2400}) {
        SCOPED_TRACE(width);
        Folders f;
        fs::create_directory(f.copies);
        const std::string source = make_picture(f.originals / "a.jpg", width, 300, "jpegsave");
        const fs::path victim = f.dir / "victim.txt";
        write_file(victim, "precious");
        write_file(f.copy("file.jpg"), "an earlier copy");
#ifdef _WIN32
        // The file only: see NO_SYMBOLIC_LINKS_ON_WINDOWS.
        const std::vector<const char*> names = {"file.jpg"};
#else
        fs::create_symlink(victim, f.copy("link.jpg"));
        fs::create_symlink(f.dir / "nothing.jpg", f.copy("dangling.jpg"));
        const std::vector<const char*> names = {"file.jpg", "link.jpg", "dangling.jpg"};
#endif
        for (const char* name : names) {
            CompressionResult r = compress_image(source, f.copy(name));
            EXPECT_FALSE(r.success) << name;
            EXPECT_EQ(r.failure, CompressionFailure::name_taken) << name;
        }
        EXPECT_EQ(read_file(victim), "precious");
        EXPECT_EQ(read_file(f.copy("file.jpg")), "an earlier copy");
#ifndef _WIN32
        EXPECT_TRUE(fs::is_symlink(fs::u8path(f.copy("link.jpg"))));
        EXPECT_FALSE(fs::exists(f.dir / "nothing.jpg"));
#endif
        int entries = 0;
        for (const auto& e : fs::directory_iterator(f.copies)) entries += !e.path().empty();
        EXPECT_EQ(entries, static_cast<int>(names.size()));
    }
}

TEST(CompressImage, ShrinksLargePicturesToTheExactFittedSize) {
    struct Case {
        int w, h, out_w, out_h;
    };
    const std::vector<Case> cases = {
        {1920, 2600, 1920, 2600}, {1921, 2600, 1920, 2598}, {1920, 2601, 1919, 2600},
        {4000, 3000, 1920, 1440}, {3840, 2160, 1920, 1080}, {1000, 5200, 500, 2600},
        {5000, 8000, 1625, 2600}, {2148, 1000, 1919, 893},  {1000, 4158, 625, 2599},
    };
    Folders f;
    for (const auto& c : cases) {
        const std::string name = std::to_string(c.w) + "x" + std::to_string(c.h) + ".jpg";
        SCOPED_TRACE(name);
        const std::string source = make_picture(f.originals / name, c.w, c.h, "jpegsave");
        LogCapture log;
        CompressionResult r = compress_image(source, f.copy(name));
        ASSERT_TRUE(r.success);
        const bool resized = c.w != c.out_w || c.h != c.out_h;
        const std::string fitted = std::to_string(c.out_w) + "x" + std::to_string(c.out_h);
        EXPECT_EQ(log.contains(Level::Info, "调整图片尺寸为: " + fitted), resized);
        EXPECT_EQ(log.contains(Level::Info, "img.resize结束"), resized);
        EXPECT_TRUE(log.contains(Level::Info, resized ? "格式1为-->JPG" : "格式1为-->JPEG"));
        auto out = decode(r.output_path);
        EXPECT_EQ(out.loader, "jpegload");
        EXPECT_EQ(out.width, c.out_w);
        EXPECT_EQ(out.height, c.out_h);
        expect_quality_70_jpeg(r.output_path, true);
    }
}

std::string size_text(PixelSize s) {
    return std::to_string(s.width) + "x" + std::to_string(s.height);
}

TEST(CompressImage, PicturesFromOtherProgramsAreWrittenUprightAndFitted) {
    // Bitmaps of every version, photos carrying each EXIF orientation and a
    // transparent PNG, as Pillow and ImageMagick write them: each copy
    // stands as Pillow shows the original, fits by the shown size, keeps
    // its format and carries no orientation tag.
    const fs::path made = testing::shared_user_pictures(USER_PICTURES_SCRIPT);
    const auto pictures = testing::read_user_pictures(made);
    ASSERT_FALSE(pictures.empty());
    const std::map<std::string, std::string> loaders = {
        {"JPEG", "jpegload"}, {"PNG", "pngload"}, {"BMP", "magickload"}};
    Folders f;
    for (const auto& p : pictures) {
        SCOPED_TRACE(p.file + " (" + p.made_by + ")");
        fs::copy_file(made / p.file, f.originals / p.file);
        LogCapture log;
        CompressionResult r = compress_image(f.original(p.file), f.copy(p.file));
        EXPECT_TRUE(r.success) << ::testing::PrintToString(log.messages(Level::Error));
        if (!r.success) continue;
        EXPECT_EQ(r.output_path, f.copy(p.file));
        EXPECT_TRUE(log.contains(Level::Info, "原始图片尺寸: " + size_text(p.shown)));
        EXPECT_EQ(log.contains(Level::Info, "调整图片尺寸为: " + size_text(p.copy)),
                  !(p.copy == p.shown));
        if (p.format == "BMP") {
            EXPECT_TRUE(log.contains(Level::Info, "格式1为-->BMP"));
            EXPECT_TRUE(log.contains(Level::Info, "保存为原始格式: BMP"));
        }

        auto out = decode(r.output_path);
        EXPECT_EQ(out.loader, loaders.at(p.format));
        EXPECT_EQ(out.width, p.copy.width);
        EXPECT_EQ(out.height, p.copy.height);
        EXPECT_EQ(out.bands, p.bands);
        EXPECT_EQ(testing::marked_corner(out.image), p.corner);
        // Upright as stored (ImageMagick's reader says 1 of every file); a
        // JPEG carries no EXIF at all.
        if (out.image.get_typeof(VIPS_META_ORIENTATION)) {
            EXPECT_EQ(out.image.get_int(VIPS_META_ORIENTATION), 1);
        }
        if (p.format == "JPEG") expect_quality_70_jpeg(r.output_path, true);
    }
}

// The copy of the picture `name` made in `made`, written as PNG.
Decoded shrink_to_png(const Folders& f, const fs::path& made, const std::string& name) {
    fs::copy_file(made / name, f.originals / name);
    CompressionResult r = compress_image(f.original(name), f.copy(name));
    EXPECT_TRUE(r.success) << name;
    return r.success ? decode(r.output_path) : Decoded{};
}

TEST(CompressImage, TransparentPicturesAreShrunkByTheFilterOfOpaqueOnes) {
    // Pillow's 5000 × 800 pictures, shrunk to 1920 × 307.
    TempDir made;
    ASSERT_TRUE(testing::make_user_pictures(USER_PICTURES_SCRIPT, "alpha", made.path()));
    Folders f;

    // An alpha band of 255 everywhere changes none of the colours, in
    // colour and in grey.
    for (const auto& [opaque_name, alpha_name] : {std::pair{"opaque_rgb.png", "opaque_rgba.png"},
                                                  std::pair{"opaque_l.png", "opaque_la.png"}}) {
        SCOPED_TRACE(alpha_name);
        const Decoded opaque = shrink_to_png(f, made.path(), opaque_name);
        const Decoded alpha = shrink_to_png(f, made.path(), alpha_name);
        ASSERT_EQ(opaque.width, 1920);
        ASSERT_EQ(opaque.height, 307);
        ASSERT_EQ(alpha.width, 1920);
        ASSERT_EQ(alpha.height, 307);
        ASSERT_EQ(alpha.bands, opaque.bands + 1);
        const vips::VImage colours =
            alpha.image.extract_band(0, vips::VImage::option()->set("n", opaque.bands));
        EXPECT_EQ((colours - opaque.image).abs().max(), 0);
        EXPECT_EQ(alpha.image[opaque.bands].min(), 255);
    }

    // A colour hidden under full transparency stays hidden, and the visible
    // colour keeps its exact value wherever anything of it shows, out into
    // the half-transparent edge.
    for (const auto& [name, visible] :
         {std::pair{"hidden_rgba.png", std::vector<double>{255, 0, 0}},
          std::pair{"hidden_la.png", std::vector<double>{255}}}) {
        SCOPED_TRACE(name);
        const Decoded out = shrink_to_png(f, made.path(), name);
        ASSERT_EQ(out.width, 1920);
        ASSERT_EQ(out.bands, static_cast<int>(visible.size()) + 1);
        const vips::VImage alpha = out.image[out.bands - 1];
        ASSERT_EQ(((alpha > 0) & (alpha < 255)).max(), 255);  // there is an edge
        for (int b = 0; b + 1 < out.bands; ++b)
            EXPECT_EQ(((alpha > 0).ifthenelse(out.image[b], visible[b]) - visible[b]).abs().max(),
                      0)
                << "band " << b;
    }
}

TEST(CompressImage, PictureThatWouldShrinkToNothingFails) {
    Folders f;
    const std::string source = make_picture(f.originals / "strip.png", 10000, 5, "pngsave");
    LogCapture log;
    CompressionResult r = compress_image(source, f.copy("strip.png"));
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.failure, CompressionFailure::resize_failed);
    EXPECT_EQ(r.output_path, "");
    EXPECT_EQ(r.image_path, source);
    EXPECT_TRUE(log.contains(Level::Info, "调整图片尺寸为: 1920x0"));
    EXPECT_FALSE(log.contains(Level::Info, "img.resize结束"));
    ASSERT_EQ(log.messages(Level::Error).size(), 1u);
    EXPECT_EQ(log.messages(Level::Error)[0].rfind("压缩图片时出错: ", 0), 0u);
    EXPECT_FALSE(fs::exists(fs::u8path(f.copy("strip.png"))));
}

TEST(CompressImage, WebpWithAlphaBecomesJpegOverWhiteNamedAsJpeg) {
    Folders f;
    const std::string source = make_picture(f.originals / "w.webp", 64, 48, "webpsave", true);
    const std::string wanted = f.copy("w.webp");
    LogCapture log;
    CompressionResult r = compress_image(source, wanted);
    ASSERT_TRUE(r.success);
    // The copy holds JPEG, so its name says ".jpg"; nothing takes the wanted name.
    const std::string jpeg = f.copy("w.jpg");
    EXPECT_EQ(r.output_path, jpeg);
    EXPECT_FALSE(fs::exists(fs::u8path(wanted)));
    EXPECT_TRUE(log.contains(Level::Info, "图片压缩完成: " + source + " -> " + jpeg));
    EXPECT_TRUE(log.contains(Level::Info, "格式1为-->WEBP"));
    EXPECT_TRUE(log.contains(Level::Info, "将WEBP转换为JPEG格式，质量=70"));
    auto out = decode(jpeg);
    EXPECT_EQ(out.loader, "jpegload");
    EXPECT_EQ(out.bands, 3);
    EXPECT_EQ(out.width, 64);
    expect_quality_70_jpeg(jpeg, true);
    for (double v : out.pixel(56, 24)) EXPECT_NEAR(v, 255, 4);  // was transparent
    auto opaque = out.pixel(4, 40);                             // was (16, 217, 116)
    EXPECT_NEAR(opaque[0], 16, 12);
    EXPECT_NEAR(opaque[1], 217, 12);
}

TEST(CompressImage, AnimatedGifIsWrittenAsItsFirstFrame) {
    Folders f;
    vips::VImage red = gradient(40, 30).copy() * 0 + std::vector<double>{255, 0, 0};
    vips::VImage blue = gradient(40, 30).copy() * 0 + std::vector<double>{0, 0, 255};
    vips::VImage frames = red.join(blue, VIPS_DIRECTION_VERTICAL).cast(VIPS_FORMAT_UCHAR).copy();
    frames.set("page-height", 30);
    const std::string source = f.original("anim.gif");
    save(frames, "gifsave", source);
    ASSERT_EQ(decode(source).pages, 2);

    LogCapture log;
    CompressionResult r = compress_image(source, f.copy("anim.png"));
    ASSERT_TRUE(r.success);
    EXPECT_TRUE(log.contains(Level::Info, "格式1为-->GIF"));
    EXPECT_TRUE(log.contains(Level::Info, "保存为原始格式: GIF"));
    // GIF bytes, named ".gif" whatever the wanted name said.
    EXPECT_EQ(r.output_path, f.copy("anim.gif"));
    EXPECT_FALSE(fs::exists(fs::u8path(f.copy("anim.png"))));
    auto out = decode(r.output_path);
    EXPECT_EQ(out.loader, "gifload");
    EXPECT_EQ(out.pages, 1);
    EXPECT_EQ(out.width, 40);
    EXPECT_EQ(out.height, 30);
    auto px = out.pixel(5, 5);
    EXPECT_NEAR(px[0], 255, 2);
    EXPECT_NEAR(px[2], 0, 2);
}

TEST(CompressImage, UnrecognisedTypesAreWrittenInTheirOwnFormat) {
    struct Case {
        const char* name;
        const char* saver;
        const char* format;
        const char* loader;
    };
    for (const Case& c : {
             Case{"pic.bmp", "magicksave", "BMP", "magickload"},
             Case{"pic.tif", "tiffsave", "TIFF", "tiffload"},
#ifndef _WIN32  // libvips' Windows DLL writes no HEVC; heic_test.cpp has the HEIC copies
             Case{"pic.heic", "heicsave", "HEIF", "heifload"},
#endif
         }) {
        SCOPED_TRACE(c.name);
        Folders f;
        const std::string source = make_picture(f.originals / c.name, 50, 40, c.saver);
        LogCapture log;
        CompressionResult r = compress_image(source, f.copy(c.name));
        ASSERT_TRUE(r.success);
        auto lines = log.lines();
        EXPECT_TRUE(contains(lines, std::string("INFO - 格式1为-->") + c.format));
        EXPECT_TRUE(contains(lines, "INFO - 格式2为-->"));
        EXPECT_TRUE(contains(lines, std::string("INFO - 保存为原始格式: ") + c.format));
        EXPECT_FALSE(log.contains_prefix(Level::Info, "检测到图片格式"));
        auto out = decode(r.output_path);
        EXPECT_EQ(out.loader, c.loader);
        EXPECT_EQ(out.width, 50);
        EXPECT_EQ(out.height, 40);
    }
}

TEST(CompressImage, ResizedPictureTakesItsFormatFromTheExtension) {
    Folders f;
    // A TIFF under a name no writer knows: written as JPEG after a warning.
    const std::string odd = make_picture(f.originals / "scan.abc", 2000, 10, "tiffsave");
    {
        LogCapture log;
        CompressionResult r = compress_image(odd, f.copy("scan.abc"));
        ASSERT_TRUE(r.success);
        EXPECT_TRUE(log.contains(Level::Info, "格式1为-->ABC"));
        EXPECT_TRUE(log.contains(Level::Warning, "不支持的图片格式: ABC，将转换为JPEG保存"));
        EXPECT_TRUE(log.contains(Level::Info, "以JPEG格式压缩，质量=70"));
        EXPECT_EQ(decode(r.output_path).loader, "jpegload");
        EXPECT_EQ(decode(r.output_path).width, 1920);
    }
    // A TIFF with alpha under a ".jpg" name: JPEG cannot hold the alpha band.
    const std::string alpha = make_picture(f.originals / "scan.jpg", 2000, 10, "tiffsave", true);
    {
        LogCapture log;
        CompressionResult r = compress_image(alpha, f.copy("scan.jpg"));
        EXPECT_FALSE(r.success);
        EXPECT_TRUE(log.contains(Level::Info, "格式1为-->JPG"));
        EXPECT_TRUE(log.contains(Level::Error, "压缩图片时出错: 无法以JPEG格式保存RGBA模式的图片"));
    }
    // A PNG with alpha keeps it, at zlib level 3 (its stream header says "fast").
    const std::string png = make_picture(f.originals / "p.png", 2000, 100, "pngsave", true);
    {
        LogCapture log;
        CompressionResult r = compress_image(png, f.copy("p.png"));
        ASSERT_TRUE(r.success);
        EXPECT_TRUE(log.contains(Level::Info, "以PNG格式压缩，压缩级别=3"));
        auto out = decode(r.output_path);
        EXPECT_EQ(out.loader, "pngload");
        EXPECT_EQ(out.bands, 4);
        EXPECT_EQ(out.width, 1920);
        EXPECT_EQ(out.height, 96);
        const std::string data = read_file(r.output_path);
        const auto idat = data.find("IDAT");
        ASSERT_NE(idat, std::string::npos);
        EXPECT_EQ(static_cast<unsigned char>(data[idat + 4]), 0x78);
        EXPECT_EQ(static_cast<unsigned char>(data[idat + 5]) >> 6, 1);
    }
}

TEST(CompressImage, JpegKeepsItsPixelMode) {
    Folders f;
    vips::VImage grey = gradient(30, 20)[0];
    vips::VImage cmyk =
        gradient(30, 20)
            .bandjoin(gradient(30, 20)[0])
            .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_CMYK));
    save(grey, "jpegsave", f.original("grey.jpg"));
    save(cmyk, "jpegsave", f.original("cmyk.jpg"));
    ASSERT_TRUE(compress_image(f.original("grey.jpg"), f.copy("grey.jpg")).success);
    ASSERT_TRUE(compress_image(f.original("cmyk.jpg"), f.copy("cmyk.jpg")).success);
    EXPECT_EQ(decode(f.copy("grey.jpg")).bands, 1);
    EXPECT_EQ(decode(f.copy("cmyk.jpg")).bands, 4);
    EXPECT_EQ(decode(f.copy("cmyk.jpg")).interpretation, VIPS_INTERPRETATION_CMYK);
}

TEST(CompressImage, PalettePngKeepsItsPaletteAndEveryColour) {
    Folders f;
    // 200 colours in blocks; the right third half transparent, a strip fully.
    vips::VImage xy = vips::VImage::xyz(300, 200);
    vips::VImage idx = (xy[0] / 15).floor() * 10 + (xy[1] / 20).floor();
    vips::VImage alpha = (xy[0] < 200).ifthenelse(255, (xy[1] < 20).ifthenelse(0, 128));
    vips::VImage rgba = idx.bandjoin(255 - idx).bandjoin((idx * 7) % 256).bandjoin(alpha);
    rgba = rgba.cast(VIPS_FORMAT_UCHAR)
               .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    const std::string source = f.original("pal.png");
    save(rgba, "pngsave", source, vips::VImage::option()->set("palette", true)->set("Q", 100));
    ASSERT_EQ(decode(source).image.get_int("palette-bit-depth"), 8);

    ASSERT_TRUE(compress_image(source, f.copy("pal.png")).success);
    auto in = decode(source), out = decode(f.copy("pal.png"));
    ASSERT_TRUE(out.image.get_typeof("palette-bit-depth"));
    EXPECT_EQ(out.image.get_int("palette-bit-depth"), 8);
    EXPECT_EQ((in.image.premultiply() - out.image.premultiply()).abs().max(), 0);
    EXPECT_EQ((in.image[3] - out.image[3]).abs().max(), 0);
}

TEST(CompressImage, AvifBecomesAnUnresizedJpegUnderTheJpgName) {
    Folders f;
    const std::string source = make_picture(f.originals / "x.png", 2100, 40, "heifsave", true);
    const std::string repaired = f.original("x.avif");
    const std::string jpeg = f.copy("x.jpg");
    fs::create_directory(f.copies);  // the job makes this folder before any picture

    LogCapture log;
    CompressionResult r = compress_image(source, f.copy("x.avif"));
    ASSERT_TRUE(r.success);
    EXPECT_EQ(r.output_path, jpeg);
    EXPECT_EQ(r.image_path, repaired);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "INFO - 原始图片文件大小: " +
                                   std::to_string(fs::file_size(fs::u8path(repaired))) + " 字节",
                               "INFO - 检测到图片格式: AVIF",
                               "WARNING - 文件扩展名不匹配实际格式，修正: .png -> .avif",
                               "INFO - 已重命名文件: " + source + " -> " + repaired,
                               "INFO - 格式为AVIF，转换为jpeg",
                               "INFO - AVIF转换为全新路径-->" + jpeg,
                           }));
    auto out = decode(jpeg);
    EXPECT_EQ(out.loader, "jpegload");
    EXPECT_EQ(out.width, 2100);
    EXPECT_EQ(out.height, 40);
    EXPECT_EQ(out.bands, 3);
    expect_quality_70_jpeg(jpeg, false);
    for (double v : out.pixel(2000, 20)) EXPECT_NEAR(v, 255, 4);  // was transparent
    EXPECT_LT(out.pixel(10, 20)[0], 80);                          // opaque, dark red

    // A wanted ".jpg" name stays; a name without extension gains one.
    ASSERT_EQ(compress_image(repaired, f.copy("y.jpg")).output_path, f.copy("y.jpg"));
    ASSERT_EQ(compress_image(repaired, f.copy("z")).output_path, f.copy("z.jpg"));
    EXPECT_EQ(decode(f.copy("z.jpg")).width, 2100);
}

TEST(CompressImage, AvifThatCannotBeDecodedThrows) {
    Folders f;
    const std::string source = f.original("broken.avif");
    write_file(source, std::string("\0\0\0\x1C"
                                   "ftypavif",
                                   12) +
                           std::string(200, '\x7F'));
    EXPECT_THROW(compress_image(source, f.copy("broken.avif")), Error);
}

TEST(CompressImage, LargerCopyGivesANegativeReduction) {
    Folders f;
    const std::string source = f.original("tiny.jpg");
    vips::VImage noise =
        vips::VImage::gaussnoise(300, 200, vips::VImage::option()->set("sigma", 60));
    save(noise.cast(VIPS_FORMAT_UCHAR), "jpegsave", source, vips::VImage::option()->set("Q", 5));
    LogCapture log;
    CompressionResult r = compress_image(source, f.copy("tiny.jpg"));
    ASSERT_TRUE(r.success);
    ASSERT_GT(fs::file_size(fs::u8path(r.output_path)), fs::file_size(fs::u8path(source)));
    const std::string line = size_line(source, r.output_path);
    EXPECT_NE(line.find("(减少 -"), std::string::npos);
    EXPECT_TRUE(log.contains(Level::Info, line));
}

TEST(CompressImage, MissingOrEmptySourceFailsBeforeDetection) {
    Folders f;
    const std::string empty = f.original("empty.png");
    write_file(empty, "");
    const std::string missing = f.original("missing.png");
    const struct {
        std::string path, line;
        CompressionFailure failure;
    } cases[] = {
        {missing, "ERROR - 图片文件不存在: " + missing, CompressionFailure::missing},
        {empty, "ERROR - 图片文件大小为0: " + empty, CompressionFailure::empty},
    };
    for (const auto& [path, line, failure] : cases) {
        LogCapture log;
        CompressionResult r = compress_image(path, f.copy("out.png"));
        EXPECT_FALSE(r.success);
        EXPECT_EQ(r.failure, failure);
        EXPECT_EQ(r.output_path, "");
        EXPECT_EQ(r.image_path, path);
        EXPECT_EQ(log.lines(), std::vector<std::string>{line});
    }
    EXPECT_FALSE(fs::exists(f.copies));
}

TEST(CompressImage, WhatIsNoPictureIsUnreadable) {
    // Text, and a file whose PNG signature is followed by nothing a decoder
    // can read: the header cannot be read.
    Folders f;
    const std::string page = f.original("page.jpg");
    write_file(page, "<!DOCTYPE html><html><body>not here</body></html>");
    const std::string husk = f.original("husk.png");
    write_file(husk, std::string("\x89PNG\r\n\x1A\n", 8) + std::string(40, '\x7F'));
    for (const std::string& source : {page, husk}) {
        SCOPED_TRACE(source);
        LogCapture log;
        CompressionResult r = compress_image(source, f.copy("out.jpg"));
        EXPECT_FALSE(r.success);
        EXPECT_EQ(r.failure, CompressionFailure::unreadable);
        EXPECT_TRUE(log.contains_prefix(Level::Error, "压缩图片时出错: 无法打开图片 "));
    }
    EXPECT_FALSE(fs::exists(fs::u8path(f.copy("out.jpg"))));
}

TEST(CompressImage, RepairedPathIsReportedOnSuccessAndOnFailure) {
    Folders f;
    const std::string good = make_picture(f.originals / "photo.png", 20, 10, "jpegsave");
    CompressionResult ok = compress_image(good, f.copy("photo.png"));
    EXPECT_TRUE(ok.success);
    EXPECT_EQ(ok.failure, CompressionFailure::none);
    EXPECT_EQ(ok.image_path, f.original("photo.jpg"));
    EXPECT_EQ(decode(ok.output_path).loader, "jpegload");

    // Half a JPEG: the name is repaired, then decoding fails.
    const std::string whole =
        read_file(make_picture(f.originals / "full.jpg", 400, 300, "jpegsave"));
    const std::string cut = f.original("cut.png");
    write_file(cut, whole.substr(0, whole.size() / 2));
    LogCapture log;
    CompressionResult bad = compress_image(cut, f.copy("cut.png"));
    EXPECT_FALSE(bad.success);
    EXPECT_EQ(bad.failure, CompressionFailure::write_failed);
    EXPECT_EQ(bad.output_path, "");
    EXPECT_EQ(bad.image_path, f.original("cut.jpg"));
    EXPECT_TRUE(log.contains_prefix(Level::Error, "压缩图片时出错: "));

    // Half of Pillow's TIFF, whose directory comes before the pixels:
    // refused, not filled in.
    auto made = testing::run_process(
        {VANTORIX_TEST_PYTHON, "-c",
         "import sys\nfrom PIL import Image\n"
         "Image.radial_gradient('L').resize((400, 300)).convert('RGB').save(sys.argv[1], 'TIFF')",
         f.original("full.tif")});
    ASSERT_EQ(made.exit_code, 0) << made.err;
    const std::string tiff = read_file(f.original("full.tif"));
    write_file(f.original("cut.tif"), tiff.substr(0, tiff.size() / 2));
    CompressionResult cut_tiff = compress_image(f.original("cut.tif"), f.copy("cut.tif"));
    EXPECT_FALSE(cut_tiff.success);
    EXPECT_EQ(cut_tiff.failure, CompressionFailure::write_failed);
    EXPECT_FALSE(fs::exists(fs::u8path(f.copy("cut.tif"))));
}

// A PNG that claims w × h pixels but holds only ten bytes of pixel data.
std::string png_header_only(uint32_t w, uint32_t h) {
    auto be32 = [](uint32_t v) {
        return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                           static_cast<char>(v >> 8), static_cast<char>(v)};
    };
    auto crc = [](const std::string& s) {
        uint32_t c = 0xFFFFFFFFu;
        for (unsigned char b : s) {
            c ^= b;
            for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
        }
        return c ^ 0xFFFFFFFFu;
    };
    auto chunk = [&](const std::string& type, const std::string& body) {
        return be32(static_cast<uint32_t>(body.size())) + type + body + be32(crc(type + body));
    };
    std::string ihdr = be32(w) + be32(h) + std::string{8, 2, 0, 0, 0};
    // A stored zlib block of ten zero bytes.
    std::string idat =
        std::string("\x78\x01\x01\x0A\x00\xF5\xFF", 7) + std::string(10, '\0') + be32(0x000A0001u);
    return std::string("\x89PNG\r\n\x1A\n", 8) + chunk("IHDR", ihdr) + chunk("IDAT", idat) +
           chunk("IEND", "");
}

TEST(CompressImage, PictureWithTooManyPixelsFailsBeforeDecoding) {
    Folders f;
    const std::string source = f.original("bomb.png");
    write_file(source, png_header_only(20000, 10000));
    LogCapture log;
    CompressionResult r = compress_image(source, f.copy("bomb.png"));
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.failure, CompressionFailure::too_many_pixels);
    EXPECT_TRUE(log.contains(Level::Info, "原始图片尺寸: 20000x10000"));
    EXPECT_TRUE(log.contains_prefix(Level::Error, "压缩图片时出错: 图片像素过多"));
}

TEST(CompressImage, MayBeCalledFromSeveralThreads) {
    Folders f;
    std::vector<std::string> sources;
    for (int i = 0; i < 4; ++i)
        sources.push_back(
            make_picture(f.originals / (std::to_string(i) + ".jpg"), 2500, 300, "jpegsave"));
    std::vector<CompressionResult> results(sources.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < sources.size(); ++i)
        threads.emplace_back([&, i] {
            results[i] = compress_image(sources[i], f.copy(std::to_string(i) + ".jpg"));
        });
    for (auto& t : threads) t.join();
    for (const auto& r : results) {
        ASSERT_TRUE(r.success);
        EXPECT_EQ(decode(r.output_path).width, 1920);
    }
}

}  // namespace
}  // namespace vantorix::imaging
