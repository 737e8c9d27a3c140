/*
 * Table-driven checks of the text helpers: trimming, extension splitting, number formatting, ASCII
 * case and affixes, and UTF-8 repair. The helpers take bytes that may be UTF-8 or broken, so many
 * rows sit on the border between a character that counts and its nearest neighbour that does not.
 * The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include "core/text.h"

using namespace vantorix::text;

TEST(Text, TrimRemovesUnicodeWhiteSpaceOnlyAtTheEnds) {
    // White space outside ASCII takes several bytes and has to be matched as a whole: U+2003 and
    // U+200B differ only in their last byte, yet only the first is trimmed. An invalid byte at an
    // end stops the trimming, so the spaces inside it stay.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"  http://a/b.jpg  ", "http://a/b.jpg"},
        {"\xC2\xA0http://a\xE3\x80\x80", "http://a"},  // U+00A0 and U+3000
        {"\t\r\n x \n", "x"},
        {"a\nb", "a\nb"},      // inner line break stays
        {"\xE2\x80\x83", ""},  // U+2003 em space alone
        {"", ""},
        {"中文", "中文"},
        {"\xE2\x80\x8B"
         "x",
         "\xE2\x80\x8B"
         "x"},                           // U+200B is not white space
        {"\xff x \xff", "\xff x \xff"},  // invalid bytes are kept
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(trim(in), out) << in;
}

// split_extension takes a file name; split_path_extension the last
// component of a path, so both agree on a name without folders.
TEST(Text, SplitExtensionAtTheLastDotOfTheName) {
    // Dots that open a name never start an extension, so "..xlsx" has none while "..a.b" splits at
    // its last dot. A final dot is an extension of its own. In every row stem and extension joined
    // give back the input.
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {"orders.xlsx", "orders", ".xlsx"},
        {"a.b.c", "a.b", ".c"},
        {".xlsx", ".xlsx", ""},
        {"..xlsx", "..xlsx", ""},
        {"..a.b", "..a", ".b"},
        {"noext", "noext", ""},
        {"trailing.", "trailing", "."},
        {"2_B_Sheet_1.png", "2_B_Sheet_1", ".png"},
        {"a.tar.gz", "a.tar", ".gz"},
        {"", "", ""},
        {"/a/b/photo.JPeG", "/a/b/photo", ".JPeG"},  // case is kept
        {"/a/b.c/photo", "/a/b.c/photo", ""},
        {"/a/.jpg", "/a/.jpg", ""},
        {"/a/..jpg", "/a/..jpg", ""},
        {"/a/.x.PNG", "/a/.x", ".PNG"},
        {"/a/x.avif", "/a/x", ".avif"},
        {"/a.b/", "/a.b/", ""},
        {"下载/图片 1.webp", "下载/图片 1", ".webp"},
    };
    for (const auto& [path, stem, ext] : cases) {
        auto [s, e] = split_path_extension(path);
        EXPECT_EQ(s, stem) << path;
        EXPECT_EQ(e, ext) << path;
        if (path.find('/') == std::string::npos) {
            EXPECT_EQ(split_extension(path), std::make_pair(stem, ext)) << path;
        }
    }
    // Given a whole path, split_extension knows no folders and cuts at the last dot even when a
    // slash follows it.
    EXPECT_EQ(split_extension("/a/b.c/photo"),
              std::make_pair(std::string("/a/b"), std::string(".c/photo")));
#ifdef _WIN32
    // The backslash separates folders here, so the dot belongs to the folder and the name has no
    // extension.
    EXPECT_EQ(split_path_extension("C:\\a.b\\photo").second, "");
#else
    // Elsewhere a backslash is an ordinary character of the name, so the same dot does start an
    // extension.
    EXPECT_EQ(split_path_extension("a.b\\photo").second, ".b\\photo");
#endif
}

TEST(Text, FormatDoubleIsShortestRoundTrip) {
    // Whole numbers keep ".0". Exponents appear at 1e16 and at 0.00001, with at least two digits,
    // while 123456789012345.0 and 0.0001 are still written out.
    const std::vector<std::pair<double, std::string>> cases = {
        {19.0, "19.0"},
        {100.0 / 7, "14.285714285714286"},
        {99.0 / 7, "14.142857142857142"},
        {150.0 / 7, "21.428571428571427"},
        {400.0 / 7, "57.142857142857146"},
        {0.0, "0.0"},
        {0.1, "0.1"},
        {12345.5, "12345.5"},
        {-2.5, "-2.5"},
        {1e16, "1e+16"},
        {0.0001, "0.0001"},
        {0.00001, "1e-05"},
        {123456789012345.0, "123456789012345.0"},
    };
    for (const auto& [v, s] : cases) EXPECT_EQ(format_double(v), s);
}

TEST(Text, AsciiCaseAndAffixes) {
    EXPECT_EQ(ascii_lower("HTTP://A.PNG中"), "http://a.png中");
    EXPECT_EQ(ascii_upper("con.jpeg_proxy-é中"), "CON.JPEG_PROXY-é中");
    // The characters [, @, { and ` are the direct neighbours of the letter ranges and catch a
    // bound that is off by one. The high bytes are letters in Latin-1, which a locale-aware
    // conversion could change.
    EXPECT_EQ(ascii_lower("\xC9\xD0[@]"), "\xC9\xD0[@]");  // only A-Z fold
    EXPECT_EQ(ascii_upper("\xE9\xF0{`}"), "\xE9\xF0{`}");  // only a-z fold
    EXPECT_TRUE(starts_with("https://x", "https://"));
    EXPECT_FALSE(starts_with("http", "https://"));
    EXPECT_TRUE(ends_with("a.jpeg", ".jpeg"));
    // The text is shorter than the suffix, so a comparison that subtracts the lengths first would
    // wrap around.
    EXPECT_FALSE(ends_with("g", ".jpeg"));
}

TEST(Text, ReplaceInvalidUtf8OncePerMaximalIllFormedPart) {
    const std::string R = "\xEF\xBF\xBD";  // U+FFFD
    // Bytes that begin a valid sequence are replaced together: E4 B8 could still become a
    // character, so it gives one mark. E0 cannot be followed by 80, so E0, 80 and AF give one mark
    // each. ED A0 and F4 90 break off in the same way.
    struct Case {
        std::string in, out;
    } cases[] = {
        {"商品图片 photo.jpg", "商品图片 photo.jpg"},  // well-formed stays
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},      // four bytes, U+1F600
        {"a\x80z", "a" + R + "z"},                     // stray continuation
        {"a\xE4\xB8z", "a" + R + "z"},                 // cut short: one part
        {"a\xE4\xB8", "a" + R},                        // cut short at the end
        {"\xC0\xAF", R + R},                           // overlong "/"
        {"\xE0\x80\xAF", R + R + R},                   // overlong, three bytes
        {"\xED\xA0\x80", R + R + R},                   // a surrogate
        {"\xF4\x90\x80\x80", R + R + R + R},           // past U+10FFFF
        {"\xFF\xFE", R + R},                           // never in UTF-8
        {"\xE4\xB8\xAD\xB8", "\xE4\xB8\xAD" + R},      // a byte too many
    };
    for (const Case& c : cases) EXPECT_EQ(replace_invalid_utf8(c.in, R), c.out) << c.in;
    // The literal is split because b is a hex digit and would otherwise be read as part of the
    // \xFF escape.
    EXPECT_EQ(replace_invalid_utf8("a\xFF"
                                   "b",
                                   "_"),
              "a_b");
}
