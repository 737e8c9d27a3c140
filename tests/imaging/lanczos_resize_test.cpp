#include "imaging/detail/lanczos_resize.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "imaging/vips_runtime.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace vantorix::imaging {
namespace {

struct Pixels {
    int width = 0, height = 0, bands = 0;
    std::vector<std::uint8_t> data;
    int at(int x, int y, int b) const {
        return data[(static_cast<std::size_t>(y) * width + x) * bands + b];
    }
};

vips::VImage to_image(const Pixels& p) {
    ensure_vips();
    return vips::VImage::new_from_memory(const_cast<std::uint8_t*>(p.data.data()), p.data.size(),
                                         p.width, p.height, p.bands, VIPS_FORMAT_UCHAR);
}

Pixels from_image(const vips::VImage& image) {
    Pixels p{image.width(), image.height(), image.bands(), {}};
    std::size_t size = 0;
    void* mem = image.write_to_memory(&size);
    auto* bytes = static_cast<std::uint8_t*>(mem);
    p.data.assign(bytes, bytes + size);
    g_free(mem);
    return p;
}

Pixels noise(int w, int h, int bands, unsigned seed) {
    Pixels p{w, h, bands, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * bands)};
    std::mt19937 rng(seed);
    for (auto& v : p.data) v = static_cast<std::uint8_t>(rng() & 0xff);
    return p;
}

double lanczos3(double x) {
    if (std::fabs(x) >= 3.0) return 0.0;
    if (x == 0.0) return 1.0;
    const double pi_x = M_PI * x;
    return 3.0 * std::sin(pi_x) * std::sin(pi_x / 3.0) / (pi_x * pi_x);
}

// Lanczos-3 along one line of samples in double precision, one output
// sample at a time: every input sample whose centre lies inside the
// stretched window takes part.
std::vector<std::uint8_t> reduce_line(const std::vector<double>& in, int out_size) {
    const int n = static_cast<int>(in.size());
    const double scale = static_cast<double>(n) / out_size;
    std::vector<std::uint8_t> out(out_size);
    for (int x = 0; x < out_size; ++x) {
        const double centre = (x + 0.5) * scale;
        double sum = 0.0, weights = 0.0;
        for (int i = 0; i < n; ++i) {
            const double w = lanczos3((i + 0.5 - centre) / scale);
            sum += w * in[i];
            weights += w;
        }
        out[x] = static_cast<std::uint8_t>(std::lround(std::clamp(sum / weights, 0.0, 255.0)));
    }
    return out;
}

// Columns, then rows, rounding to 8 bits after each pass.
Pixels reference(const Pixels& in, int width, int height) {
    Pixels mid{width, in.height, in.bands,
               std::vector<std::uint8_t>(std::size_t(width) * in.height * in.bands)};
    for (int y = 0; y < in.height; ++y)
        for (int b = 0; b < in.bands; ++b) {
            std::vector<double> line(in.width);
            for (int x = 0; x < in.width; ++x) line[x] = in.at(x, y, b);
            const auto out = reduce_line(line, width);
            for (int x = 0; x < width; ++x)
                mid.data[(std::size_t(y) * width + x) * in.bands + b] = out[x];
        }
    Pixels out{width, height, in.bands,
               std::vector<std::uint8_t>(std::size_t(width) * height * in.bands)};
    for (int x = 0; x < width; ++x)
        for (int b = 0; b < in.bands; ++b) {
            std::vector<double> line(in.height);
            for (int y = 0; y < in.height; ++y) line[y] = mid.at(x, y, b);
            const auto col = reduce_line(line, height);
            for (int y = 0; y < height; ++y)
                out.data[(std::size_t(y) * width + x) * in.bands + b] = col[y];
        }
    return out;
}

TEST(LanczosResize, MatchesADoublePrecisionLanczos3) {
    // Reduction factors from barely below 1 to over 10 on either axis, odd
    // sizes, every band count, one axis alone, and pictures tall enough to
    // be computed in several strips in parallel.
    struct Case {
        int in_width, in_height, out_width, out_height, bands;
    } cases[] = {{1000, 151, 480, 72, 3}, {997, 120, 996, 119, 1}, {3001, 97, 290, 9, 4},
                 {640, 90, 1, 1, 3},      {301, 200, 150, 200, 2}, {64, 700, 64, 333, 3},
                 {515, 7, 200, 7, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.in_width) + "x" + std::to_string(c.in_height) + " -> " +
                     std::to_string(c.out_width) + "x" + std::to_string(c.out_height) + " bands " +
                     std::to_string(c.bands));
        const Pixels in = noise(c.in_width, c.in_height, c.bands, 7u + c.in_width);
        const Pixels out = from_image(lanczos_resize(to_image(in), c.out_width, c.out_height));
        ASSERT_EQ(out.width, c.out_width);
        ASSERT_EQ(out.height, c.out_height);
        ASSERT_EQ(out.bands, c.bands);
        const Pixels want = reference(in, c.out_width, c.out_height);
        int worst = 0;
        for (std::size_t i = 0; i < out.data.size(); ++i)
            worst = std::max(worst, std::abs(int(out.data[i]) - int(want.data[i])));
        EXPECT_LE(worst, 1);
    }
}

TEST(LanczosResize, KeepsFlatAreasAndFollowsARamp) {
    // A flat picture stays exactly flat, edges included.
    Pixels flat{513, 40, 3, {}};
    for (int i = 0; i < 513 * 40; ++i) flat.data.insert(flat.data.end(), {200, 17, 90});
    const Pixels f = from_image(lanczos_resize(to_image(flat), 100, 7));
    for (int y = 0; y < f.height; ++y)
        for (int x = 0; x < f.width; ++x) {
            ASSERT_EQ(f.at(x, y, 0), 200) << x << "," << y;
            ASSERT_EQ(f.at(x, y, 1), 17) << x << "," << y;
            ASSERT_EQ(f.at(x, y, 2), 90) << x << "," << y;
        }
    // A straight ramp is sampled at the centre of each output column.
    Pixels ramp{1000, 4, 1, std::vector<std::uint8_t>(4000)};
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 1000; ++x) ramp.data[y * 1000 + x] = static_cast<std::uint8_t>(x / 4);
    const Pixels r = from_image(lanczos_resize(to_image(ramp), 250, 4));
    for (int x = 5; x < 245; ++x) {
        const double centre = (x + 0.5) * 4.0 - 0.5;
        EXPECT_NEAR(r.at(x, 2, 0), centre / 4.0, 1.0) << x;
    }
}

TEST(LanczosResize, AgreesWithTheLibrarysOwnReduction) {
    // A photo-like picture (smooth with detail) through both: another
    // implementation of the same filter lands on nearly the same pixels.
    ensure_vips();
    vips::VImage xy = vips::VImage::xyz(1200, 64);
    vips::VImage photo =
        ((xy[0] / 9.0).sin() * 60 + (xy[1] / 7.0).cos() * 40 + 128).cast(VIPS_FORMAT_UCHAR);
    photo = photo.bandjoin(photo.flip(VIPS_DIRECTION_HORIZONTAL))
                .bandjoin(photo / 2)
                .cast(VIPS_FORMAT_UCHAR);
    const Pixels ours = from_image(lanczos_resize(photo, 576, 64));
    const Pixels theirs = from_image(
        photo.reduceh(1200.0 / 576, vips::VImage::option()->set("kernel", VIPS_KERNEL_LANCZOS3)));
    ASSERT_EQ(theirs.width, 576);
    double total = 0;
    for (std::size_t i = 0; i < ours.data.size(); ++i)
        total += std::abs(int(ours.data[i]) - int(theirs.data[i]));
    EXPECT_LT(total / ours.data.size(), 1.0);
}

// The rows of `image` fetched in one request from the calling thread.
Pixels fetch_at_once(const vips::VImage& image) {
    vips::VRegion region = image.region();
    region.prepare(0, 0, image.width(), image.height());
    Pixels p{image.width(), image.height(), image.bands(), {}};
    const std::size_t row = static_cast<std::size_t>(p.width) * p.bands;
    for (int y = 0; y < p.height; ++y) {
        const VipsPel* q = VIPS_REGION_ADDR(region.get_region(), 0, y);
        p.data.insert(p.data.end(), q, q + row);
    }
    return p;
}

TEST(LanczosResize, StreamsATallPictureReadOnceFromTopToBottom) {
    // Many times taller than the rows held at once, read from a file by a
    // sequential loader (which refuses to go back): by libvips' workers in
    // strips and in a single request from one thread, both exact.
    testing::TempDir dir;
    const Pixels in = noise(120, 3000, 3, 11);
    const std::string path = (dir.path() / "tall.png").u8string();
    to_image(in).pngsave(path.c_str(), vips::VImage::option()->set("compression", 1));
    auto open = [&] {
        return vips::VImage::new_from_file(
            path.c_str(), vips::VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL));
    };
    const Pixels want = reference(in, 50, 1250);
    const Pixels by_workers = from_image(lanczos_resize(open(), 50, 1250));
    const Pixels at_once = fetch_at_once(lanczos_resize(open(), 50, 1250));
    for (const Pixels* got : {&by_workers, &at_once}) {
        ASSERT_EQ(got->data.size(), want.data.size());
        int worst = 0;
        for (std::size_t i = 0; i < want.data.size(); ++i)
            worst = std::max(worst, std::abs(int(got->data[i]) - int(want.data[i])));
        EXPECT_LE(worst, 1);
    }
}

TEST(LanczosResize, ReportsAnInputThatBreaksOffAndStopsWhenDropped) {
    // A JPEG cut in the middle: the rows past the cut cannot be read, and
    // the failure reaches the writer instead of leaving it waiting.
    testing::TempDir dir;
    const std::string whole = (dir.path() / "whole.jpg").u8string();
    to_image(noise(800, 2400, 3, 5)).jpegsave(whole.c_str());
    std::string bytes;
    {
        std::FILE* f = std::fopen(whole.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        char buf[65536];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) bytes.append(buf, n);
        std::fclose(f);
    }
    const std::string cut = (dir.path() / "cut.jpg").u8string();
    {
        std::FILE* f = std::fopen(cut.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size() / 2, f);
        std::fclose(f);
    }
    vips::VImage broken =
        vips::VImage::new_from_file(cut.c_str(), vips::VImage::option()
                                                     ->set("access", VIPS_ACCESS_SEQUENTIAL)
                                                     ->set("fail_on", VIPS_FAIL_ON_TRUNCATED));
    const std::string out = (dir.path() / "out.jpg").u8string();
    EXPECT_THROW(lanczos_resize(broken, 400, 1200).jpegsave(out.c_str()), vips::VError);
    vips_error_clear();

    // A reduction whose reading began and that is dropped after a few rows
    // stops its reader; a row asked for again after later rows are done is
    // refused rather than read from rows already let go.
    vips::VImage tall = lanczos_resize(
        vips::VImage::new_from_file(whole.c_str(),
                                    vips::VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL)),
        400, 1200);
    vips::VRegion region = tall.region();
    region.prepare(0, 0, 400, 8);
    region.prepare(0, 600, 400, 8);
    EXPECT_THROW(region.prepare(0, 0, 400, 8), vips::VError);
    vips_error_clear();
}

TEST(LanczosResize, GivesWholeRowsWhenTheInputIsReadInTiles) {
    // A tiled TIFF, as ImageMagick writes one, is read in tiles; its
    // reduction still hands out whole rows, exact, to a reader that takes
    // what the picture prefers; part of a row is refused rather than
    // computed from rows already let go.
    ensure_vips();
    testing::TempDir dir;
    const std::string path = (dir.path() / "tiled.tif").u8string();
    const auto made =
        testing::run_process({"convert", "-size", "600x400", "xc:", "+noise", "Random", "-depth",
                              "8", "-define", "tiff:tile-geometry=64x64", path});
    ASSERT_EQ(made.exit_code, 0) << made.err;
    auto open = [&] {
        return vips::VImage::new_from_file(
            path.c_str(), vips::VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL));
    };
    ASSERT_EQ(open().get_image()->dhint, VIPS_DEMAND_STYLE_SMALLTILE);
    const Pixels want = reference(from_image(open()), 250, 170);
    const Pixels got = from_image(lanczos_resize(open(), 250, 170));
    ASSERT_EQ(got.data.size(), want.data.size());
    int worst = 0;
    for (std::size_t i = 0; i < want.data.size(); ++i)
        worst = std::max(worst, std::abs(int(got.data[i]) - int(want.data[i])));
    EXPECT_LE(worst, 1);

    vips::VImage reduced = lanczos_resize(open(), 250, 170);
    vips::VRegion region = reduced.region();
    EXPECT_THROW(region.prepare(0, 0, 100, 8), vips::VError);
    vips_error_clear();
}

TEST(LanczosResize, WideAndNarrowKernelsGiveTheSameBytes) {
    // Sizes that leave ragged groups of output pixels and of bytes, windows
    // cut at both edges, and every band count.
    struct Case {
        int in_width, in_height, out_width, out_height, bands;
    } cases[] = {{1001, 67, 419, 29, 3}, {4000, 24, 1919, 11, 3}, {303, 50, 37, 7, 1},
                 {257, 40, 255, 13, 2},  {90, 90, 7, 5, 4},       {5, 3, 2, 1, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.in_width) + "x" + std::to_string(c.in_height) + " -> " +
                     std::to_string(c.out_width) + "x" + std::to_string(c.out_height));
        const Pixels in = noise(c.in_width, c.in_height, c.bands, 3u + c.in_width);
        use_widest_pixel_kernels(false);
        const Pixels narrow = from_image(lanczos_resize(to_image(in), c.out_width, c.out_height));
        use_widest_pixel_kernels(true);
        const Pixels wide = from_image(lanczos_resize(to_image(in), c.out_width, c.out_height));
        EXPECT_EQ(narrow.data, wide.data);
    }
}

TEST(LanczosResize, RefusesAWidthOutsideThePicture) {
    const Pixels in = noise(10, 2, 3, 1);
    EXPECT_THROW(lanczos_resize(to_image(in), 0, 2), vips::VError);
    EXPECT_THROW(lanczos_resize(to_image(in), 10, 3), vips::VError);
    EXPECT_THROW(lanczos_resize(to_image(in), 11, 2), vips::VError);
    EXPECT_FALSE(lanczos_supports(to_image(in).cast(VIPS_FORMAT_USHORT)));
    EXPECT_THROW(lanczos_resize(to_image(in).cast(VIPS_FORMAT_FLOAT), 5, 2), vips::VError);
    EXPECT_TRUE(lanczos_supports(to_image(in)));
}

}  // namespace
}  // namespace vantorix::imaging
