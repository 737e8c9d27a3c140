#include "imaging/vips_runtime.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/process.h"

namespace vantorix::imaging {
namespace {

TEST(VipsRuntime, LoadsOnlyTheModulesItNeedsAndLeavesVipshomeAsItWas) {
    const std::vector<std::string> probe = {
        VANTORIX_VIPS_START_PROBE, "magickload", "heifload", "pdfload", "jxlload", "openslideload"};
    // Unset before: still unset after, with only the HEIF and ImageMagick
    // modules loaded.
    testing::ProcessResult r = testing::run_process(probe, {{"VIPSHOME", ""}});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out,
              "VIPSHOME=unset\nmagickload yes\nheifload yes\npdfload no\njxlload no\n"
              "openslideload no\n");
    // Set by the user: kept, and libvips loads that prefix's modules itself
    // (none here).
    testing::TempDir prefix;
    r = testing::run_process(probe, {{"VIPSHOME", prefix.path().u8string()}});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "VIPSHOME=" + prefix.path().u8string() +
                         "\nmagickload no\nheifload no\npdfload no\njxlload no\n"
                         "openslideload no\n");
}

}  // namespace
}  // namespace vantorix::imaging
