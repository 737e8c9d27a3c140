/*
 * Holds with_optimal_huffman_tables to libjpeg's own optimising writer, byte for byte. The same
 * pixels go through jpeg_bytes twice, with and without optimize_coding, and rewriting the plain
 * stream must give the optimised one. Streams that are cut, progressive or otherwise outside what
 * can be rewritten must give an empty result. The last test runs compress_image on a file and
 * compares the copy with the same encoder's output.
 */
#include "imaging/detail/jpeg_huffman.h"

#include <gtest/gtest.h>
#include <vips/vips8>

#include <string>
#include <vector>

#include "imaging/compress_image.h"
#include "imaging/vips_runtime.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace vantorix::imaging {
namespace {

using testing::read_file;
using testing::run_process;
using testing::TempDir;
using vips::VImage;

// Saves to memory without metadata, so comparisons rest on the coded picture. The libvips call
// consumes the options object, so every call needs a fresh one.
std::string jpeg_bytes(const VImage& image, vips::VOption* options) {
    VipsBlob* blob = image.jpegsave_buffer(options->set("strip", true));
    std::size_t length = 0;
    const void* data = vips_area_get_data(VIPS_AREA(blob), &length, nullptr, nullptr, nullptr);
    // The bytes are copied before the unref below, which may free the blob they lie in.
    std::string bytes(static_cast<const char*>(data), length);
    vips_area_unref(VIPS_AREA(blob));
    return bytes;
}

// Photo-like pixels: a gradient under noise, so that every kind of symbol
// (long codes, runs of sixteen zeros, 0xFF bytes in the coded data) occurs.
VImage busy(int w, int h, int bands) {
    ensure_vips();
    // Each pixel of xyz holds its own coordinates: band 0 is x and band 1 is y.
    VImage xy = VImage::xyz(w, h);
    VImage base = (xy[0] * (200.0 / w) + xy[1] * (50.0 / h));
    // The fixed seed gives the same pixels on each run.
    VImage noise = VImage::gaussnoise(w, h, VImage::option()->set("sigma", 40.0)->set("seed", 7));
    // The cast clips sums outside 0 to 255.
    VImage one = (base + noise).cast(VIPS_FORMAT_UCHAR);
    VImage out = one;
    // Further bands follow from the first: a value of 100 gives 90, 130 and 170 in bands 1, 2 and
    // 3. The largest, 127.5 + 120, still fits in 8 bits.
    for (int b = 1; b < bands; ++b)
        out = out.bandjoin((one * 0.5 + b * 40).cast(VIPS_FORMAT_UCHAR));
    // The band count alone does not say what the bands mean; the tag makes four bands save as
    // CMYK.
    return out.copy(VImage::option()->set("interpretation", bands == 1 ? VIPS_INTERPRETATION_B_W
                                                            : bands == 4
                                                                ? VIPS_INTERPRETATION_CMYK
                                                                : VIPS_INTERPRETATION_sRGB));
}

// The pictures libjpeg writes with its standard tables come out exactly as
// libjpeg writes them when it optimises the tables itself.
TEST(OptimalHuffmanTables, GiveTheBytesOfLibjpegsOwnOptimisingWriter) {
    // Needed here because the plasma file is loaded before the first call of busy.
    ensure_vips();
    TempDir dir;
    // A photo-like picture made by ImageMagick.
    auto made = run_process({"convert", "-seed", "3", "-size", "800x600", "plasma:fractal",
                             (dir.path() / "plasma.png").u8string()},
                            {}, 60);
    ASSERT_EQ(made.exit_code, 0) << made.err;
    const VImage plasma = VImage::new_from_file((dir.path() / "plasma.png").u8string().c_str());

    struct Case {
        const char* name;
        VImage pixels;
        int quality;
    };
    // With 4:2:0 an MCU covers 16x16 pixels, so 1001 = 62 * 16 + 9 and 333 = 20 * 16 + 13 leave
    // part MCUs at the right and bottom. The grey picture has 8x8 blocks, and 517 and 301 both
    // leave 5 over.
    const std::vector<Case> cases = {
        {"photo-like 1920x1440, 4:2:0", busy(1920, 1440, 3), 70},
        {"ImageMagick plasma", plasma, 70},
        {"part MCUs at both edges 1001x333", busy(1001, 333, 3), 70},
        {"one pixel", busy(1, 1, 3), 70},
        {"grey, one component alone in its scan", busy(517, 301, 1), 70},
        {"CMYK, four components", busy(300, 200, 4), 70},
        {"quality 95, no chroma subsampling", busy(400, 300, 3), 95},
        {"quality 5, mostly DC", busy(800, 600, 3), 5},
        {"flat white, nearly every block empty",
         VImage::black(640, 480, VImage::option()->set("bands", 3)) + 255, 70},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Adding 255 to the black picture makes it floating point, so it is brought back to 8 bits
        // before saving.
        const VImage pixels = c.pixels.cast(VIPS_FORMAT_UCHAR);
        const std::string plain = jpeg_bytes(pixels, VImage::option()->set("Q", c.quality));
        const std::string optimised =
            jpeg_bytes(pixels, VImage::option()->set("Q", c.quality)->set("optimize_coding", true));
        // If both streams were equal, handing back the input unchanged would pass the checks
        // below.
        ASSERT_NE(plain, optimised);
        const auto ours = with_optimal_huffman_tables(plain);
        ASSERT_TRUE(ours.has_value());
        EXPECT_EQ(ours->size(), optimised.size());
        // Compared inside EXPECT_TRUE, which keeps the binary data out of the failure message.
        EXPECT_TRUE(*ours == optimised);
    }
}

TEST(OptimalHuffmanTables, RefuseWhatTheyCannotRewriteExactly) {
    const VImage pixels = busy(64, 48, 3);
    const std::string plain = jpeg_bytes(pixels, VImage::option()->set("Q", 70));
    const std::size_t end = plain.size() - 2;  // before the end-of-picture marker

    struct Case {
        const char* name;
        std::string jpeg;
    };
    // The shortened data loses its last 40 bytes but keeps the end marker, so the loss shows only
    // in the coded data. The PNG signature replaces the two-byte start marker, and the rest stays
    // JPEG.
    const std::vector<Case> cases = {
        {"progressive", jpeg_bytes(pixels, VImage::option()->set("Q", 70)->set("interlace", true))},
        {"restart markers",
         jpeg_bytes(pixels, VImage::option()->set("Q", 70)->set("restart_interval", 2))},
        {"coded data cut short", plain.substr(0, end - 40) + plain.substr(end)},
        {"no end marker", plain.substr(0, end)},
        {"not a JPEG", std::string("\x89PNG\r\n\x1a\n", 8) + plain.substr(2)},
        {"header cut short", plain.substr(0, 30)},
        {"empty", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(with_optimal_huffman_tables(c.jpeg).has_value());
    }
}

// The compressed copy of a JPEG that needs no resize is the library's own
// optimised quality-70 save of its pixels, byte for byte.
TEST(OptimalHuffmanTables, CompressedCopyIsTheLibrarysOptimisedSave) {
    TempDir dir;
    // A photo-like JPEG as ImageMagick writes it.
    const std::string source = (dir.path() / "photo.jpg").u8string();
    auto made = run_process(
        {"convert", "-seed", "5", "-size", "1200x900", "plasma:fractal", "-quality", "92", source},
        {}, 60);
    ASSERT_EQ(made.exit_code, 0) << made.err;
    // The test does not create the out directory, so success depends on compress_image doing it.
    const std::string copy = (dir.path() / "out" / "photo.jpg").u8string();
    ASSERT_TRUE(compress_image(source, copy).success);

    const VImage decoded = VImage::new_from_file(source.c_str());
    EXPECT_TRUE(read_file(copy) ==
                jpeg_bytes(decoded, VImage::option()->set("Q", 70)->set("optimize_coding", true)));
}

}  // namespace
}  // namespace vantorix::imaging
