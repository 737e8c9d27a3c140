/*
 * Checks lanczos_reduce_width, which narrows a picture and keeps its height, in four ways: against
 * a slow double-precision filter, on flat and ramp pictures with known results, against libvips'
 * own reduceh, and on widths and formats it must refuse. Pixels carries the raw samples; to_image
 * wraps them for libvips and from_image runs the reduction and copies the result back.
 */
#include "imaging/lanczos_width.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "imaging/vips_runtime.h"

namespace vantorix::imaging {
namespace {

// Rows run from top to bottom without padding, with the bands of a pixel side by side, so data
// holds width * height * bands bytes. In a picture 4 wide with 3 bands, at(2, 1, 1) reads index (1
// * 4 + 2) * 3 + 1 = 19. Nothing checks the range.
struct Pixels {
    int width = 0, height = 0, bands = 0;
    std::vector<std::uint8_t> data;
    int at(int x, int y, int b) const {
        return data[(static_cast<std::size_t>(y) * width + x) * bands + b];
    }
};

// The image borrows the samples instead of copying them, so p must outlive it and everything
// computed from it.
vips::VImage to_image(const Pixels& p) {
    ensure_vips();
    return vips::VImage::new_from_memory(const_cast<std::uint8_t*>(p.data.data()), p.data.size(),
                                         p.width, p.height, p.bands, VIPS_FORMAT_UCHAR);
}

Pixels from_image(const vips::VImage& image) {
    Pixels p{image.width(), image.height(), image.bands(), {}};
    std::size_t size = 0;
    // libvips computes lazily, so the pixels are worked out here. The buffer belongs to the caller
    // and is released with g_free.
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

// The kernel is sinc(x) * sinc(x / 3), cut off at 3. Zero needs its own case because the formula
// would divide by zero. Between 1 and 2 the weight is negative, about -0.135 at 1.5, so filtered
// values can overshoot the input range.
double lanczos3(double x) {
    if (std::fabs(x) >= 3.0) return 0.0;
    if (x == 0.0) return 1.0;
    const double pi_x = M_PI * x;
    return 3.0 * std::sin(pi_x) * std::sin(pi_x / 3.0) / (pi_x * pi_x);
}

// Lanczos-3 in double precision, one output sample at a time: every input
// column whose centre lies inside the stretched window takes part.
double reference(const Pixels& p, int out_width, int x, int y, int b) {
    const double scale = static_cast<double>(p.width) / out_width;
    // Positions count from the left edge, with column centres at half steps. For 1000 to 480 the
    // scale is 2.083, so output column 0 is centred at 1.04 and its window reaches 6.25 columns
    // each way; only columns 0 to 6 take part.
    const double centre = (x + 0.5) * scale;
    double sum = 0.0, weights = 0.0;
    for (int i = 0; i < p.width; ++i) {
        const double w = lanczos3((i + 0.5 - centre) / scale);
        sum += w * p.at(i, y, b);
        weights += w;
    }
    // Dividing by the weights actually used keeps flat areas flat, even where the picture's edge
    // cuts the window. The result is not clamped; the caller does that.
    return sum / weights;
}

TEST(LanczosWidth, MatchesADoublePrecisionLanczos3) {
    // Reduction factors from barely below 1 to over 10, odd widths, every
    // band count, and enough rows for several strips computed in parallel.
    struct Case {
        int in_width, out_width, bands;
    } cases[] = {{1000, 480, 3}, {997, 996, 1}, {3001, 290, 4}, {640, 1, 3}, {301, 150, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.in_width) + " -> " + std::to_string(c.out_width) + " x" +
                     std::to_string(c.bands));
        const Pixels in = noise(c.in_width, 97, c.bands, 7u + c.in_width);
        const Pixels out = from_image(lanczos_reduce_width(to_image(in), c.out_width));
        // These sizes must match before the loops below index both pictures.
        ASSERT_EQ(out.width, c.out_width);
        ASSERT_EQ(out.height, in.height);
        ASSERT_EQ(out.bands, c.bands);
        int worst = 0;
        for (int y = 0; y < out.height; ++y)
            for (int x = 0; x < out.width; ++x)
                for (int b = 0; b < out.bands; ++b) {
                    double want = reference(in, c.out_width, x, y, b);
                    // Overshoot is clamped before rounding, since the output holds only 0 to 255.
                    want = std::min(255.0, std::max(0.0, want));
                    worst = std::max(
                        worst, std::abs(out.at(x, y, b) - static_cast<int>(std::lround(want))));
                }
        // One level of difference is allowed for rounding.
        EXPECT_LE(worst, 1);
    }
}

TEST(LanczosWidth, KeepsFlatAreasAndFollowsARamp) {
    // A flat picture stays exactly flat, edges included.
    Pixels flat{513, 8, 3, std::vector<std::uint8_t>(513 * 8 * 3, 200)};
    // Only the middle band of row 0 changes, so row 5 must still read 200 below, which shows that
    // rows do not mix.
    for (int x = 0; x < 513; ++x) flat.data[(x * 3) + 1] = 17;
    const Pixels f = from_image(lanczos_reduce_width(to_image(flat), 100));
    for (int x = 0; x < f.width; ++x) {
        ASSERT_EQ(f.at(x, 0, 0), 200) << x;
        ASSERT_EQ(f.at(x, 0, 1), 17) << x;
        ASSERT_EQ(f.at(x, 5, 1), 200) << x;
    }
    // A straight ramp is sampled at the centre of each output column.
    Pixels ramp{1000, 4, 1, std::vector<std::uint8_t>(4000)};
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 1000; ++x) ramp.data[y * 1000 + x] = static_cast<std::uint8_t>(x / 4);
    const Pixels r = from_image(lanczos_reduce_width(to_image(ramp), 250));
    // Five columns at each end are left out, because the window there is cut by the edge and no
    // longer centred on the ramp.
    for (int x = 5; x < 245; ++x) {
        // The last 0.5 turns a position into a column index: x = 10 gives 41.5, so about 10.4 is
        // expected, where the stepped ramp holds 10.
        const double centre = (x + 0.5) * 4.0 - 0.5;
        EXPECT_NEAR(r.at(x, 2, 0), centre / 4.0, 1.0) << x;
    }
}

TEST(LanczosWidth, AgreesWithTheLibrarysOwnReduction) {
    // A photo-like picture (smooth with detail) through both: another
    // implementation of the same filter lands on nearly the same pixels.
    ensure_vips();
    vips::VImage xy = vips::VImage::xyz(1200, 64);
    // The sum stays within 128 plus or minus 100, so the cast clips nothing.
    vips::VImage photo =
        ((xy[0] / 9.0).sin() * 60 + (xy[1] / 7.0).cos() * 40 + 128).cast(VIPS_FORMAT_UCHAR);
    // The mirrored and halved bands differ from the first, so mixed-up bands would show. Halving
    // gives floating point, hence the second cast.
    photo = photo.bandjoin(photo.flip(VIPS_DIRECTION_HORIZONTAL))
                .bandjoin(photo / 2)
                .cast(VIPS_FORMAT_UCHAR);
    const Pixels ours = from_image(lanczos_reduce_width(photo, 576));
    const Pixels theirs = from_image(
        photo.reduceh(1200.0 / 576, vips::VImage::option()->set("kernel", VIPS_KERNEL_LANCZOS3)));
    ASSERT_EQ(theirs.width, 576);
    double total = 0;
    for (std::size_t i = 0; i < ours.data.size(); ++i)
        total += std::abs(int(ours.data[i]) - int(theirs.data[i]));
    // The limit is on the average, so single samples may differ by more than one level.
    EXPECT_LT(total / ours.data.size(), 1.0);
}

TEST(LanczosWidth, RefusesAWidthOutsideThePicture) {
    const Pixels in = noise(10, 2, 3, 1);
    EXPECT_THROW(lanczos_reduce_width(to_image(in), 0), vips::VError);
    EXPECT_THROW(lanczos_reduce_width(to_image(in), 11), vips::VError);
    EXPECT_FALSE(lanczos_width_supports(to_image(in).cast(VIPS_FORMAT_USHORT)));
    // Width 5 is within range, so the sample format alone must cause the refusal.
    EXPECT_THROW(lanczos_reduce_width(to_image(in).cast(VIPS_FORMAT_FLOAT), 5), vips::VError);
    EXPECT_TRUE(lanczos_width_supports(to_image(in)));
}

}  // namespace
}  // namespace vantorix::imaging
