/*
 * A table checks that `fitted_size` returns nothing for sizes within 1920x2600 and otherwise
 * shrinks both sides by one ratio, dropping fractions.
 */
#include "imaging/fit_size.h"

#include <gtest/gtest.h>

namespace vantorix::imaging {
namespace {

TEST(FittedSize, ShrinksToFitAndCutsTowardZero) {
    struct Case {
        PixelSize in;
        std::optional<PixelSize> out;
    };
    // 5000x8000 takes the smaller ratio, 2600/8000 = 0.325, giving 1625x2600. Where 1919 stands
    // for a full width, as for 2148x1000, the floating-point product lands just under 1920 and is
    // cut.
    const std::vector<Case> cases = {
        {{1920, 2600}, std::nullopt},          {{1, 1}, std::nullopt},
        {{1921, 2600}, PixelSize{1920, 2598}}, {{1920, 2601}, PixelSize{1919, 2600}},
        {{4000, 3000}, PixelSize{1920, 1440}}, {{3840, 2160}, PixelSize{1920, 1080}},
        {{1000, 5200}, PixelSize{500, 2600}},  {{5000, 8000}, PixelSize{1625, 2600}},
        {{2148, 1000}, PixelSize{1919, 893}},  {{1000, 4158}, PixelSize{625, 2599}},
        {{10000, 5}, PixelSize{1920, 0}},      {{100000, 100000}, PixelSize{1919, 1919}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.in.width) + "x" + std::to_string(c.in.height));
        auto got = fitted_size(c.in);
        ASSERT_EQ(got.has_value(), c.out.has_value());
        if (got) {
            EXPECT_EQ(got->width, c.out->width);
            EXPECT_EQ(got->height, c.out->height);
        }
    }
}

}  // namespace
}  // namespace vantorix::imaging
