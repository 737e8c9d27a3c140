/*
 * Checks image_size against pictures whose size is known: small files written here in the listed
 * formats, pictures from other programs with a recorded shown size, and inputs that must be
 * refused. The first two tests compare width and height, and the last expects an Error. Each loop
 * traces the file name, so a failure tells which picture caused it.
 */
#include "imaging/image_size.h"

#include <gtest/gtest.h>

#include "core/error.h"
#include "tests/imaging/fixtures.h"
#include "tests/imaging/user_pictures.h"

namespace vantorix::imaging {
namespace {

using testing::make_picture;
using testing::TempDir;

TEST(ImageSize, ReadsEveryHandledFormat) {
    TempDir dir;
    const std::vector<std::pair<std::string, std::string>> files = {
        {"a.jpg", "jpegsave"},  {"a.png", "pngsave"},  {"a.gif", "gifsave"},
        {"a.webp", "webpsave"}, {"a.tif", "tiffsave"}, {"a.bmp", "magicksave"},
        {"a.avif", "heifsave"},
    };
    for (const auto& [name, saver] : files) {
        SCOPED_TRACE(name);
        // Width and height differ, so a result with the two swapped fails.
        const std::string path = make_picture(dir / name, 37, 21, saver);
        PixelSize size = image_size(path);
        EXPECT_EQ(size.width, 37);
        EXPECT_EQ(size.height, 21);
    }
}

TEST(ImageSize, GivesTheShownSizeOfPicturesFromOtherPrograms) {
    // Bitmaps of every version, and photos whose orientation tag turns them
    // by a quarter: the size that Pillow shows.
    const auto made = testing::shared_user_pictures(USER_PICTURES_SCRIPT);
    const auto pictures = testing::read_user_pictures(made);
    // With an empty list the loop below would pass without checking anything.
    ASSERT_FALSE(pictures.empty());
    for (const auto& p : pictures) {
        SCOPED_TRACE(p.file + " (" + p.made_by + ")");
        PixelSize size;
        // A throw is recorded as a failure of this picture, and the loop goes on to the next.
        EXPECT_NO_THROW(size = image_size((made / p.file).u8string()));
        EXPECT_EQ(size.width, p.shown.width);
        EXPECT_EQ(size.height, p.shown.height);
    }
}

TEST(ImageSize, ThrowsForWhatIsNotAPicture) {
    TempDir dir;
    testing::write_file(dir / "note.jpg", "not a picture at all");
    testing::write_file(dir / "empty.png", "");
    testing::write_file(dir / "v.svg",
                        "<svg xmlns='http://www.w3.org/2000/svg' width='9' height='9'/>");
    // ImageMagick reads this one, but only its BMP reader is taken.
    testing::save(testing::gradient(16, 16), "magicksave", (dir / "i.ico").u8string());
    // missing.png is not written above, so it stands for a path that does not exist.
    for (const char* name : {"note.jpg", "empty.png", "missing.png", "v.svg", "i.ico"}) {
        SCOPED_TRACE(name);
        EXPECT_THROW(image_size((dir / name).u8string()), Error);
    }
}

}  // namespace
}  // namespace vantorix::imaging
