/*
 * Pins down how identify names a picture from its first bytes, for three callers that differ in
 * the formats they accept, in how strictly they match, and in how many bytes they pass. Hand-made
 * headers probe the edges of each signature, and real files from a Python script confirm the same
 * answers. seen_by reduces a result to a name, so a table row can state the three verdicts side by
 * side, with "" for no match.
 */
#include "core/picture_signature.h"

#include <gtest/gtest.h>

#include <iostream>
#include <set>
#include <sstream>

#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace vantorix::picture {
namespace {

using namespace std::string_literals;
using testing::read_file;
using testing::TempDir;

// The formats each caller accepts, and how much of a signature it asks for.
struct Caller {
    // An initializer_list only points at its array. Caller is a plain aggregate, so the array
    // lives as long as the constant initialised from it. Giving Caller a constructor that copies
    // the list would leave formats dangling.
    std::initializer_list<Format> formats;
    Match match;
};
// fetch names a download by its first 16 bytes, WebP and BMP by marker alone.
const Caller FETCH = {{Format::jpeg, Format::png, Format::gif, Format::webp, Format::bmp},
                      Match::leading_marker};
// imaging repairs extensions from the first 16 bytes.
const Caller IMAGING = {{Format::jpeg, Format::png, Format::gif, Format::webp, Format::avif},
                        Match::whole};
// xlsx stores these formats as they are, from the whole file.
const Caller XLSX = {{Format::jpeg, Format::png, Format::gif, Format::bmp}, Match::whole};
// With every format allowed, a failed match is the signature's doing and not the list's.
const std::initializer_list<Format> ALL = {Format::jpeg, Format::png,  Format::gif,
                                           Format::webp, Format::avif, Format::bmp};

// The name of what `caller` makes of `head`, "" for nothing.
std::string seen_by(const Caller& caller, const std::string& head) {
    auto found = identify(head, caller.formats, caller.match);
    return found ? found->name : "";
}

// Builds a BMP start: the 14-byte file header, then the low two bytes of the DIB header size,
// little-endian, at offsets 14 and 15. bmp_head(40) puts 0x28 and 0x00 there. The rest is zeros up
// to total, and a smaller total cuts the string short, as bmp_head(12, 25) does to land one byte
// under the accepted 26.
std::string bmp_head(unsigned dib_size, std::size_t total = 54) {
    std::string h = "BM" + std::string(12, '\0');
    h += static_cast<char>(dib_size & 0xFF);
    h += static_cast<char>(dib_size >> 8);
    h.resize(total, '\0');
    return h;
}

TEST(PictureSignature, EachFormatsNameExtensionAndMediaType) {
    const struct {
        // Heads that contain zero bytes need the s suffix, because a plain literal would end at
        // the first zero. The AVIF head is split in two since \x1C followed directly by "f" would
        // be read as one longer hex escape.
        std::string head;
        Format format;
        const char *name, *extension, *subtype;
    } rows[] = {
        {"\xFF\xD8\xFF\xE0"s, Format::jpeg, "JPEG", ".jpg", "jpeg"},
        {"\x89PNG\r\n\x1A\n"s, Format::png, "PNG", ".png", "png"},
        {"GIF89a", Format::gif, "GIF", ".gif", "gif"},
        {"RIFF\x24\0\0\0WEBPVP8 "s, Format::webp, "WEBP", ".webp", "webp"},
        {"\0\0\0\x1C"
         "ftypavif"s,
         Format::avif, "AVIF", ".avif", "avif"},
        {bmp_head(40), Format::bmp, "BMP", ".bmp", "bmp"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        auto found = identify(r.head, ALL);
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->format, r.format);
        EXPECT_STREQ(found->name, r.name);
        EXPECT_STREQ(found->extension, r.extension);
        EXPECT_STREQ(found->subtype, r.subtype);
    }
}

// What fetch, imaging and xlsx each make of a file's first bytes.
TEST(PictureSignature, EachCallerKeepsItsOwnRule) {
    // The length is given because the constructor without it would stop at the first zero byte and
    // make an empty string.
    const std::string zeros3("\0\0\0", 3);
    // An empty verdict has two possible causes: the caller's list lacks the format, as with xlsx
    // and a good WebP, or the signature fails. "RIFF" or "BM" alone satisfies fetch but not the
    // whole rule. "bm-text" is long enough for a BMP, yet its bytes 14 and 15 are a comma and a
    // space, a header size of 0x202C or 8236, so xlsx rejects it. For AVIF, the brand directly
    // after "ftyp" passes with any first four bytes here, while the brand at offset 12 fails when
    // the first byte is 1.
    const struct {
        const char* label;
        std::string head;
        const char *fetch, *imaging, *xlsx;
    } rows[] = {
        {"jpeg", "\xFF\xD8\xFF\xE0\0\x10JFIF\0"s, "JPEG", "JPEG", "JPEG"},
        {"jpeg-3-bytes-only", "\xFF\xD8\xFF", "JPEG", "JPEG", "JPEG"},
        {"jpeg-2-bytes", "\xFF\xD8", "", "", ""},
        {"png", "\x89PNG\r\n\x1A\n\0\0\0\x0D"s, "PNG", "PNG", "PNG"},
        {"png-7-bytes", "\x89PNG\r\n\x1A", "", "", ""},
        {"gif87a", "GIF87a....", "GIF", "GIF", "GIF"},
        {"gif89a", "GIF89a\x10\0\x10\0"s, "GIF", "GIF", "GIF"},
        {"gif-lower-case", "gif89a....", "", "", ""},
        {"gif88a", "GIF88a....", "", "", ""},
        {"webp", "RIFF\x24\0\0\0WEBPVP8 "s, "WEBP", "WEBP", ""},
        {"riff-wave", "RIFF\x24\0\0\0WAVEfmt "s, "WEBP", "", ""},
        {"riff-alone", "RIFF", "WEBP", "", ""},
        {"webp-beyond-16-bytes", "RIFF\x24\0\0\0XXXXXXXXWEBP"s, "WEBP", "", ""},
        {"avif", zeros3 + "\x1C" + "ftypavif\0\0\0\0"s, "", "AVIF", ""},
        {"avif-brand-after-minor", zeros3 + "\x1C" + "ftypmif1avif", "", "AVIF", ""},
        {"avif-later-brand-only", zeros3 + "\x20" + "ftypmif1\0\0\0\0avif"s, "", "", ""},
        {"heic", zeros3 + "\x18" + "ftypheic\0\0\0\0"s, "", "", ""},
        {"ftypavif-anywhere", "XYZWftypavif....", "", "AVIF", ""},
        {"avif-without-leading-zeros", "\x01\0\0\x1C"s + "ftypmif1avif", "", "", ""},
        {"bmp-v2", bmp_head(12, 26), "BMP", "", "BMP"},
        {"bmp-v3", bmp_head(40), "BMP", "", "BMP"},
        {"bmp-v3-alpha-masks", bmp_head(52), "BMP", "", "BMP"},
        {"bmp-v3-masks", bmp_head(56), "BMP", "", "BMP"},
        {"bmp-os2-v2", bmp_head(64), "BMP", "", "BMP"},
        {"bmp-v4", bmp_head(108), "BMP", "", "BMP"},
        {"bmp-v5", bmp_head(124), "BMP", "", "BMP"},
        // Only the low 16 bits of the header size are read.
        {"bmp-size-high-bits", bmp_head(40).replace(16, 1, "\x01"), "BMP", "", "BMP"},
        {"bmp-unknown-header-size", bmp_head(41), "BMP", "", ""},
        {"bmp-25-bytes", bmp_head(12, 25), "BMP", "", ""},
        {"bm-text", "BMW parts list, page 1 of 3", "BMP", "", ""},
        {"bm-alone", "BM", "BMP", "", ""},
        {"text", "hello, world", "", "", ""},
        {"empty", "", "", "", ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.label);
        // The cut matters to the verdict: in "webp-beyond-16-bytes" and "avif-later-brand-only"
        // the brand starts at offset 16, so imaging never sees it.
        EXPECT_EQ(seen_by(FETCH, r.head.substr(0, SIGNATURE_BYTES)), r.fetch);
        EXPECT_EQ(seen_by(IMAGING, r.head.substr(0, SIGNATURE_BYTES)), r.imaging);
        // xlsx gets the uncut head, since the whole BMP rule needs more than the 16 bytes the
        // other two see.
        EXPECT_EQ(seen_by(XLSX, r.head), r.xlsx);
    }
}

// Pictures as Pillow and ImageMagick write them get their own format from
// every caller that accepts it, and the whole signature knows each one.
TEST(PictureSignature, RealPictures) {
    TempDir dir;
    auto made =
        testing::run_process({VANTORIX_TEST_PYTHON, SIGNATURE_PICTURES_SCRIPT, dir.str()}, {}, 120);
    // Stops the test here, because without the script's output every row below would fail for the
    // wrong reason.
    ASSERT_EQ(made.exit_code, 0) << made.err;
    // Despite its name, made.txt lists the pictures that could not be made. Names are split at
    // white space, so a file name with a space in it would never match its row.
    std::istringstream missing_line(read_file(dir / "made.txt"));
    std::set<std::string> missing;
    for (std::string name; missing_line >> name;) missing.insert(name);

    const struct {
        const char* file;
        Format format;
        const char *fetch, *imaging, *xlsx;
    } rows[] = {
        {"photo.jpg", Format::jpeg, "JPEG", "JPEG", "JPEG"},
        {"plain.png", Format::png, "PNG", "PNG", "PNG"},
        {"still.gif", Format::gif, "GIF", "GIF", "GIF"},
        {"clear.gif", Format::gif, "GIF", "GIF", "GIF"},
        {"lossy.webp", Format::webp, "WEBP", "WEBP", ""},
        {"lossless.webp", Format::webp, "WEBP", "WEBP", ""},
        {"magick.webp", Format::webp, "WEBP", "WEBP", ""},
        {"pillow.bmp", Format::bmp, "BMP", "", "BMP"},
        {"bmp2.bmp", Format::bmp, "BMP", "", "BMP"},
        {"bmp3.bmp", Format::bmp, "BMP", "", "BMP"},
        {"bmp5.bmp", Format::bmp, "BMP", "", "BMP"},
        {"magick.avif", Format::avif, "", "AVIF", ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.file);
        if (missing.count(r.file)) {
            std::cout << "ImageMagick wrote no " << r.file << " on this machine\n";
            // A picture this machine cannot produce is reported and passed over, so the remaining
            // rows still run.
            continue;
        }
        const std::string bytes = read_file(dir / r.file);
        ASSERT_FALSE(bytes.empty());
        auto whole = identify(bytes, ALL);
        ASSERT_TRUE(whole.has_value());
        EXPECT_EQ(whole->format, r.format);
        // The marker rule fetch uses names the file as the whole rule does.
        auto marker = identify(bytes.substr(0, SIGNATURE_BYTES), ALL, Match::leading_marker);
        ASSERT_TRUE(marker.has_value());
        EXPECT_EQ(marker->format, r.format);

        // These verdicts also depend on each caller's list: magick.avif was named under ALL just
        // above, yet fetch gives "" because AVIF is not among its formats.
        EXPECT_EQ(seen_by(FETCH, bytes.substr(0, SIGNATURE_BYTES)), r.fetch);
        EXPECT_EQ(seen_by(IMAGING, bytes.substr(0, SIGNATURE_BYTES)), r.imaging);
        EXPECT_EQ(seen_by(XLSX, bytes), r.xlsx);
    }
}

}  // namespace
}  // namespace vantorix::picture
