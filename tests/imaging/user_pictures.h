// Pictures made by other programs the way users' files are (Pillow and
// ImageMagick, through tests/imaging/make_user_pictures.py), and a reader of
// where their marked corner ended up.
#pragma once

#include <gtest/gtest.h>
#include <vips/vips8>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "imaging/pixel_size.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace vantorix::testing {

// One picture of the table; see make_user_pictures.py.
struct UserPicture {
    std::string file;
    std::string made_by;
    imaging::PixelSize shown;  // as Pillow's exif_transpose shows it
    std::string corner;        // where the red block is when shown so
    imaging::PixelSize copy;   // size of the compressed copy
    std::string format;        // "JPEG", "PNG" or "BMP"
    int bands = 3;
};

// Runs `script` (make_user_pictures.py) to make the pictures of `kind`
// ("table" or "alpha") in `folder`. False, with a test failure, when it
// fails.
inline bool make_user_pictures(const std::string& script, const std::string& kind,
                               const std::filesystem::path& folder) {
    auto r = run_process({VANTORIX_TEST_PYTHON, script, kind, folder.u8string()}, {}, 180);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.exit_code == 0;
}

// The table that `make_user_pictures(script, "table", folder)` wrote; empty
// when there is none.
inline std::vector<UserPicture> read_user_pictures(const std::filesystem::path& folder) {
    std::vector<UserPicture> out;
    if (!std::filesystem::exists(folder / "pictures.json")) return out;
    const auto all = nlohmann::json::parse(read_file(folder / "pictures.json"));
    for (const auto& e : all) {
        UserPicture p;
        p.file = e["file"];
        p.made_by = e["made_by"];
        p.shown = {e["shown"][0].get<long long>(), e["shown"][1].get<long long>()};
        p.corner = e["corner"];
        p.copy = {e["copy"][0].get<long long>(), e["copy"][1].get<long long>()};
        p.format = e["format"];
        p.bands = e["bands"];
        out.push_back(p);
    }
    return out;
}

// The folder of the table, made once for the whole test program and kept
// until it ends.
inline std::filesystem::path shared_user_pictures(const std::string& script) {
    static TempDir dir;
    static const bool made = make_user_pictures(script, "table", dir.path());
    static_cast<void>(made);
    return dir.path();
}

// Which corner of `image` holds the red block: "top-left", "top-right",
// "bottom-left" or "bottom-right"; the corners' names joined by "+" when
// several do, "none" when none does.
inline std::string marked_corner(const vips::VImage& image) {
    const int w = image.width(), h = image.height();
    const int dx = std::max(1, w / 30), dy = std::max(1, h / 30);
    const struct {
        const char* name;
        int x, y;
    } corners[] = {{"top-left", dx, dy},
                   {"top-right", w - 1 - dx, dy},
                   {"bottom-left", dx, h - 1 - dy},
                   {"bottom-right", w - 1 - dx, h - 1 - dy}};
    std::string found;
    for (const auto& c : corners) {
        const std::vector<double> p = image.getpoint(c.x, c.y);
        if (p.size() >= 3 && p[0] > 180 && p[1] < 90 && p[2] < 90)
            found += (found.empty() ? "" : "+") + std::string(c.name);
    }
    return found.empty() ? "none" : found;
}

}  // namespace vantorix::testing
