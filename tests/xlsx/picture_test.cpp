// Anchoring pictures: cells and sizes as another reader sees them, stored
// formats, one copy per content, and existing drawings, pictures and charts
// kept.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <regex>
#include <set>

#include "core/error.h"
#include "tests/xlsx/fixtures.h"
#include "xlsx/workbook.h"

namespace vantorix::xlsx {

using nlohmann::json;
using testing::fixture;
using testing::read_back;
using testing::TempDir;
using testing::zip_entry;
using testing::zip_names;

namespace {

// Lists the archive entries under xl/media/, in the order zip_names gives them. Searching with
// rfind from position 0 can match at the very start only, so it works as a "starts with" test.
std::vector<std::string> media_of(const std::string& path) {
    std::vector<std::string> media;
    for (const auto& n : zip_names(path))
        if (n.rfind("xl/media/", 0) == 0) media.push_back(n);
    return media;
}

// Each search resumes one character after the last match, not after its end, so overlapping
// matches count too: "aa" occurs twice in "aaa".
int occurrences(const std::string& text, const std::string& needle) {
    int n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

// The value of attribute `name` in the tag `tag`, or "".
std::string attribute(const std::string& tag, const std::string& name) {
    // The whitespace required before the name keeps a short name from matching the tail of a
    // longer one: asking for "id" does not find r:id. The name goes into the pattern unescaped, so
    // it must hold no regex metacharacters. Values must be in double quotes, and entities in them
    // are returned undecoded.
    std::smatch m;
    return std::regex_search(tag, m, std::regex("\\s" + name + "=\"([^\"]*)\"")) ? m[1].str()
                                                                                 : std::string();
}

// One relationship as the helpers below need it. Its id is not a field but the key of the map that
// rels_of returns.
struct Rel {
    std::string type;  // the last word of the type: "drawing", "image"
    std::string part;  // the target part, resolved
};

// The relationships of part `source` in the package at `path`, by id.
std::map<std::string, Rel> rels_of(const std::string& path, const std::string& source) {
    // A part's relationships live in a _rels directory beside it: xl/worksheets/sheet1.xml splits
    // into xl/worksheets/ and sheet1.xml, which gives xl/worksheets/_rels/sheet1.xml.rels. For a
    // source without a slash, npos + 1 wraps to 0, so the directory is empty and the whole name is
    // kept.
    const auto slash = source.rfind('/');
    const std::string dir = source.substr(0, slash + 1);
    const std::string rels =
        zip_entry(path, dir + "_rels/" + source.substr(slash + 1) + ".rels").data;
    std::map<std::string, Rel> out;
    // The whitespace after the element name keeps the enclosing <Relationships> tag from matching.
    // The element must be written without a namespace prefix.
    const std::regex tag("<Relationship\\s[^>]*>");
    for (std::sregex_iterator it(rels.begin(), rels.end(), tag), end; it != end; ++it) {
        const std::string t = it->str();
        const std::string type = attribute(t, "Type");
        std::string target = attribute(t, "Target");
        std::string part;
        // A target with a leading slash is absolute within the package. Zip entry names have no
        // such slash, so it is dropped to make the part usable with zip_entry.
        if (target.rfind('/', 0) == 0) {
            part = target.substr(1);
        } else {
            part = dir;
            // Each leading ../ takes one directory off the source's own. For xl/worksheets/ and
            // ../drawings/drawing1.xml, the search starts before the trailing slash, finds the one
            // after xl, and leaves xl/; the rest of the target then gives
            // xl/drawings/drawing1.xml.
            while (target.rfind("../", 0) == 0) {
                target.erase(0, 3);
                part.erase(part.rfind('/', part.size() - 2) + 1);
            }
            part += target;
        }
        // The type is a long URI whose last segment is enough to tell kinds apart, and it reads
        // the same in transitional and strict packages. An external target is joined to the
        // directory as well, so part has meaning for internal targets only. If an id is repeated,
        // the last one wins.
        out[attribute(t, "Id")] = {type.substr(type.rfind('/') + 1), part};
    }
    return out;
}

// The drawing part that the <drawing> element of `sheet_part` names; the
// sheet must have exactly one such element.
std::string drawing_of(const std::string& path, const std::string& sheet_part) {
    const std::string sheet = zip_entry(path, sheet_part).data;
    // The space in the needle keeps longer element names that begin with "drawing" out of the
    // count. A wrong count fails the test but does not end the function, which goes on with the
    // first element found.
    EXPECT_EQ(occurrences(sheet, "<drawing "), 1) << sheet;
    std::smatch m;
    // An empty result means there is no <drawing> element or its r:id has no relationship. Callers
    // compare the result with a part name or check that it is not empty, so neither case passes
    // unnoticed.
    if (!std::regex_search(sheet, m, std::regex("<drawing [^>]*>"))) return {};
    const auto rels = rels_of(path, sheet_part);
    auto rel = rels.find(attribute(m.str(), "r:id"));
    if (rel == rels.end()) return {};
    // This marks the test as failed when the relationship has another type, but the part is still
    // returned, so the caller's own checks also run and report.
    EXPECT_EQ(rel->second.type, "drawing");
    return rel->second.part;
}

// The bytes of every picture that drawing `part` shows, one entry per
// picture anchor; a blip whose relationship names no image part gives "".
std::vector<std::string> pictures_in(const std::string& path, const std::string& part) {
    const std::string drawing = zip_entry(path, part).data;
    const auto rels = rels_of(path, part);
    std::vector<std::string> out;
    // The prefix is optional and may be any word, because a drawing may bind DrawingML to a prefix
    // other than a: one test below gets a1:blip.
    const std::regex blip("<(\\w+:)?blip\\s[^>]*>");
    for (std::sregex_iterator it(drawing.begin(), drawing.end(), blip), end; it != end; ++it) {
        auto rel = rels.find(attribute(it->str(), "r:embed"));
        const bool image = rel != rels.end() && rel->second.type == "image";
        // An unresolved picture still adds an entry, an empty string. Skipping it would hide a
        // broken relationship and upset the count checked below.
        out.push_back(image ? zip_entry(path, rel->second.part).data : std::string());
    }
    // Matches opening tags only, since a closing tag has a slash after the bracket, and the >
    // directly after pic leaves out names such as picLocks. Comparing the two counts catches a
    // picture without a blip, or a blip outside a picture.
    const std::regex pic("<(\\w+:)?pic>");
    EXPECT_EQ(out.size(), static_cast<std::size_t>(std::distance(
                              std::sregex_iterator(drawing.begin(), drawing.end(), pic),
                              std::sregex_iterator())))
        << drawing;
    return out;
}

// The entries of `out` whose stored bytes differ from the entry of the same
// name in `in`, or that `in` does not hold.
std::set<std::string> changed_entries(const std::string& in, const std::string& out) {
    // Raw stored bytes are compared, so an entry that was unpacked and compressed anew can count
    // as changed even if its content is the same. The loop goes over `out`, so an entry that
    // vanished from `in` is not reported.
    std::set<std::string> changed;
    for (const auto& name : zip_names(out)) {
        const auto before = zip_entry(in, name);
        if (!before.exists || before.raw != zip_entry(out, name).raw) changed.insert(name);
    }
    return changed;
}

}  // namespace

// One workbook covers three things: the anchor's numbers, its size in the drawing XML, and the
// sharing of one media entry by three pictures on two sheets. The row height and column width are
// set after the pictures are added, and the anchor must still come out right.
TEST(Picture, TwoCellAnchorInsideTheCellAtTheDisplaySize) {
    TempDir dir;
    std::string out = (dir / "out.xlsx").u8string();
    {
        // The inner block ends the workbook's life before the saved file is read back, so the
        // checks depend on the file alone.
        auto wb = Workbook::load(fixture("openpyxl_values.xlsx"));
        Sheet& s = wb.sheet(0);
        s.add_picture(2, 2, fixture("red97.png"), 99, 100);
        s.add_picture(5, 28, fixture("red97_copy.png"), 50, 20);  // same bytes, another file
        // 75 points are 100 pixels at 96 dpi, and a width of 99/7 characters at 7 pixels each is
        // 99 pixels. The cell is thus exactly as large as the picture placed in it.
        s.set_row_height(2, 75);
        s.set_column_width("B", 99.0 / 7);
        wb.sheet(1).add_picture(1, 1, fixture("red97.png"), 10, 10);
        wb.save(out);
    }
    json book = read_back(out);
    const json& images = book["sheets"][0]["images"];
    ASSERT_EQ(images.size(), 2u);
    EXPECT_EQ(images[0]["kind"], "TwoCellAnchor");
    EXPECT_EQ(images[0]["edit_as"], "twoCell");
    // Anchors count from zero and are listed as column, column offset, row, row offset. Row 2,
    // column 2 becomes {1, 0, 1, 0}, and row 5, column 28 becomes {27, 0, 4, 0} further down.
    EXPECT_EQ(images[0]["from"], json::array({1, 0, 1, 0}));
    // Offsets are in EMU, 9525 to a pixel at 96 dpi. The end marker names the same cell as the
    // start, with the picture's size as its offset, and does not move on to offset 0 of the next
    // cell.
    EXPECT_EQ(images[0]["to"], json::array({1, 99 * 9525, 1, 100 * 9525}));
    EXPECT_EQ(images[0]["format"], "png");
    EXPECT_EQ(images[1]["from"], json::array({27, 0, 4, 0}));
    EXPECT_EQ(images[1]["to"], json::array({27, 50 * 9525, 4, 20 * 9525}));
    EXPECT_EQ(book["sheets"][1]["images"].size(), 1u);

    auto media = media_of(out);
    ASSERT_EQ(media.size(), 1u) << "identical bytes are stored once";
    auto entry = zip_entry(out, media[0]);
    EXPECT_EQ(entry.method, ZIP_CM_DEFLATE);
    EXPECT_EQ(entry.data, testing::read_file(fixture("red97.png")));
    std::string drawing = zip_entry(out, "xl/drawings/drawing1.xml").data;
    // The size is written a second time in the picture's shape properties: 99 * 9525 = 942975 and
    // 100 * 9525 = 952500. It has to agree with the anchor above.
    EXPECT_NE(drawing.find("<a:ext cx=\"942975\" cy=\"952500\"/>"), std::string::npos) << drawing;
}

TEST(Picture, StoredFormatFollowsTheBytes) {
    // For each input file: the extension its media entry must get, dot included, and the bytes
    // that entry must begin with. The name of the input file has no say in either.
    struct Case {
        const char* file;
        const char* stored_extension;
        const char* magic;
    } cases[] = {
        {"photo.webp", ".jpeg", "\xFF\xD8\xFF"},  // JPEG bytes under a .webp name
        {"real.webp", ".png", "\x89PNG"},         // WebP converted to PNG
        {"small.gif", ".gif", "GIF8"},
        {"small.bmp", ".bmp", "BM"},
    };
    // The converter stands in for the image library: it hands back a PNG of
    // its own, which must be what is stored.
    const std::string png = testing::read_file(fixture("red97.png"));
    for (const auto& c : cases) {
        TempDir dir;
        std::string out = (dir / "out.xlsx").u8string();
        // Records the converter's calls. It is declared outside the block, as `png` is, because
        // the lambda holds references to both and they must outlive the workbook.
        std::vector<std::pair<std::string, std::string>> converted;  // (bytes, path)
        {
            auto wb = Workbook::load(fixture("openpyxl_values.xlsx"));
            // The converter is passed in every case, even where none is needed, so that a needless
            // call shows up in `converted`.
            wb.sheet(0).add_picture(1, 1, fixture(c.file), 30, 30,
                                    [&](const std::string& bytes, const std::string& path) {
                                        converted.emplace_back(bytes, path);
                                        return png;
                                    });
            wb.save(out);
        }
        auto media = media_of(out);
        ASSERT_EQ(media.size(), 1u) << c.file;
        EXPECT_NE(media[0].find(c.stored_extension), std::string::npos) << media[0];
        EXPECT_EQ(zip_entry(out, media[0]).data.rfind(c.magic, 0), 0u) << c.file;
        // Only the real WebP file may reach the converter. It must be handed the file's full bytes
        // and the path as given to add_picture, and its result must be stored unaltered.
        if (std::string(c.file) == "real.webp") {
            ASSERT_EQ(converted.size(), 1u);
            EXPECT_EQ(converted[0].first, testing::read_file(fixture(c.file)));
            EXPECT_EQ(converted[0].second, fixture(c.file));
            EXPECT_EQ(zip_entry(out, media[0]).data, png);
        } else {
            EXPECT_TRUE(converted.empty()) << c.file << " is stored as it is";
        }
        std::string types = zip_entry(out, "[Content_Types].xml").data;
        // Dropping the dot gives one word that serves as both extension and image subtype, for
        // example jpeg and image/jpeg. The table therefore expects .jpeg, since a .jpg entry would
        // not fit this check.
        std::string ext = std::string(c.stored_extension).substr(1);
        EXPECT_NE(types.find("Extension=\"" + ext + "\" ContentType=\"image/" + ext + "\""),
                  std::string::npos)
            << types;
        EXPECT_EQ(read_back(out)["sheets"][0]["images"].size(), 1u) << c.file;
    }
}

TEST(Picture, BytesOfAnotherFormatNeedAConverter) {
    // Without a converter they are no picture to the workbook; a converter's
    // failure is passed on. Either way the sheet gets no picture.
    const std::string webp = fixture("real.webp");
    // Throws an error whose text includes the path it was given. Finding exactly this text in the
    // caught error shows that add_picture neither wraps nor replaces it.
    const PngConverter refuse = [](const std::string&, const std::string& path) -> std::string {
        throw Error("图片无法转换为 PNG: " + path + ": no");
    };
    const struct {
        PngConverter to_png;
        std::string message;
    } cases[] = {
        {nullptr, "无法识别的图片格式: " + webp},
        {refuse, "图片无法转换为 PNG: " + webp + ": no"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        TempDir dir;
        std::string out = (dir / "out.xlsx").u8string();
        auto wb = Workbook::load(fixture("openpyxl_values.xlsx"));
        try {
            // The error must come from add_picture itself, not from a later save. The first case
            // passes a null converter, the second one that throws.
            wb.sheet(0).add_picture(1, 1, webp, 30, 30, c.to_png);
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
        // Saving after the failed call must still succeed, and the file must hold no trace of the
        // picture: no media entry and no anchor.
        wb.save(out);
        EXPECT_TRUE(media_of(out).empty());
        EXPECT_EQ(read_back(out)["sheets"][0]["images"].size(), 0u);
    }
}

TEST(Picture, ExistingPictureAndChartSurviveByteForByte) {
    TempDir dir;
    std::string in = fixture("xlsxwriter_pictures.xlsx");
    std::string out = (dir / "out.xlsx").u8string();
    {
        auto wb = Workbook::load(in);
        wb.sheet("Pictures").add_picture(2, 1, fixture("photo.webp"), 40, 30);
        wb.sheet("Plain").add_picture(3, 3, fixture("red97.png"), 97, 97);
        wb.save(out);
    }
    // Comparing raw bytes asks for entries copied as they are, not unpacked and compressed again.
    // xl/drawings/drawing2.xml is in the list because neither added picture goes into it; the new
    // drawing takes the next number, 3.
    for (const char* name : {"xl/media/image1.png", "xl/charts/chart1.xml", "xl/charts/chart2.xml",
                             "xl/chartsheets/sheet1.xml", "xl/drawings/drawing2.xml"})
        EXPECT_EQ(zip_entry(in, name).raw, zip_entry(out, name).raw) << name;
    json book = read_back(out);
    const json& s = book["sheets"][0];
    ASSERT_EQ(s["images"].size(), 2u) << "the existing picture and the new one";
    EXPECT_EQ(s["charts"], 1);
    // The new anchor follows the existing one, so it has index 1. Row 2, column 1 gives {0, 0, 1,
    // 0}.
    EXPECT_EQ(s["images"][1]["from"], json::array({0, 0, 1, 0}));
    EXPECT_EQ(book["sheets"][1]["images"].size(), 1u);
    // The first sheet joined its drawing; the second got a new one.
    std::string rels = zip_entry(out, "xl/worksheets/_rels/sheet1.xml.rels").data;
    // A sheet that already has a drawing needs no further relationship, so this part must come out
    // with the same content.
    EXPECT_EQ(rels, zip_entry(in, "xl/worksheets/_rels/sheet1.xml.rels").data);
    EXPECT_TRUE(zip_entry(out, "xl/drawings/drawing3.xml").exists);
    EXPECT_NE(zip_entry(out, "xl/worksheets/sheet2.xml").data.find("<drawing "), std::string::npos);
}

TEST(Picture, ManyPicturesAreStoredByteForByte) {
    TempDir dir;
    const std::string png = testing::read_file(fixture("red97.png"));
    auto wb = Workbook::load(fixture("openpyxl_values.xlsx"));
    std::vector<std::string> bytes;
    for (int i = 0; i < 9; ++i) {
        // Distinct files: bytes after the PNG's end make each one its own.
        bytes.push_back(png + std::string(static_cast<std::size_t>(i) * 1000 + 1, char('a' + i)));
        // Each picture comes from a file of its own, with 1, 1001 and so on up to 8001 extra
        // bytes. No two contents match, so none may be merged, and differing sizes would expose
        // bytes that ended up under the wrong entry.
        std::string path = (dir / ("p" + std::to_string(i) + ".png")).u8string();
        testing::write_file(path, bytes.back());
        wb.sheet(0).add_picture(1 + i, 1, path, 10, 10);
    }
    std::string out = (dir / "out.xlsx").u8string();
    wb.save(out);
    ASSERT_EQ(media_of(out).size(), 9u);
    for (int i = 0; i < 9; ++i) {
        // Media names count from 1 in the order the pictures were added: the file from i = 0 must
        // be image1.png and the one from i = 8 image9.png.
        const std::string name = "xl/media/image" + std::to_string(i + 1) + ".png";
        EXPECT_EQ(zip_entry(out, name).data, bytes[i]) << name;
    }
}

TEST(Picture, AFileChangedBeforeTheSaveFailsIt) {
    // Among several pictures, the first changed one (in the order they were
    // added) is named; nothing is saved and no scratch file stays behind.
    struct Case {
        const char* what;
        // Indexes into the eight files written below, in no set order: {7, 2} checks that the
        // error follows the order of adding, not the order of changing.
        std::vector<int> changed;
        // Edits the file's bytes in place; null means the file is removed instead. In the first
        // case file 4 ends in five z's, so size() - 5 is the first of them. Flipping its lowest
        // bit leaves both the length and the PNG before it as they were, so a check of the size
        // alone would miss the change.
        std::function<void(std::string&)> change;
    } cases[] = {
        {"same size, other bytes", {4}, [](std::string& b) { b[b.size() - 5] ^= 1; }},
        {"longer", {6}, [](std::string& b) { b += "x"; }},
        {"shorter", {0}, [](std::string& b) { b.pop_back(); }},
        {"two changed", {7, 2}, [](std::string& b) { b[10] ^= 1; }},
        {"removed", {5}, nullptr},
    };
    const std::string png = testing::read_file(fixture("red97.png"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        auto wb = Workbook::load(fixture("openpyxl_values.xlsx"));
        std::vector<std::string> paths;
        // File i gets i + 1 trailing z's, so the eight contents differ and each picture stands for
        // its own file.
        for (int i = 0; i < 8; ++i) {
            paths.push_back((dir / ("p" + std::to_string(i) + ".png")).u8string());
            testing::write_file(paths.back(),
                                png + std::string(static_cast<std::size_t>(i) + 1, 'z'));
            wb.sheet(0).add_picture(1 + i, 1, paths.back(), 10, 10);
        }
        // The files change after add_picture has accepted them and before the save, which is the
        // time span this test is about.
        for (int i : c.changed) {
            if (!c.change) {
                std::filesystem::remove(paths[i]);
                continue;
            }
            std::string bytes = testing::read_file(paths[i]);
            c.change(bytes);
            testing::write_file(paths[i], bytes);
        }
        // Pictures were added in index order, so the smallest changed index is the first one
        // added. For {7, 2} the message must name p2.png, although p7.png was changed first.
        const int first = *std::min_element(c.changed.begin(), c.changed.end());
        try {
            wb.save((dir / "out.xlsx").u8string());
            ADD_FAILURE() << "saved";
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find(paths[first]), std::string::npos) << e.what();
        }
        EXPECT_FALSE(std::filesystem::exists(dir / "out.xlsx"));
        // Counts .tmp files directly in the output directory, where out.xlsx would have gone. A
        // failed save has to clean up after itself as well as report the error.
        int left = 0;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            left += entry.path().extension() == ".tmp";
        EXPECT_EQ(left, 0);
    }
}

TEST(Picture, JoinsADrawingWithItsOwnPrefixesAndExtensions) {
    TempDir dir;
    std::string out = (dir / "out.xlsx").u8string();
    {
        auto wb = Workbook::load(fixture("odd_drawing.xlsx"));
        wb.sheet(0).add_picture(3, 2, fixture("red97.png"), 20, 20);
        wb.save(out);
    }
    std::string drawing = zip_entry(out, "xl/drawings/drawing1.xml").data;
    // The taken prefix "a" keeps its namespace; DrawingML gets another one.
    EXPECT_NE(drawing.find("xmlns:a=\"urn:example:other\""), std::string::npos) << drawing;
    EXPECT_NE(drawing.find("<a:note>kept</a:note>"), std::string::npos) << drawing;
    EXPECT_NE(drawing.find("<a1:blip r:embed="), std::string::npos) << drawing;
    // The anchor is looked for without a prefix, as this drawing writes its own elements, and must
    // stand before extLst, which the schema puts last. If no anchor were written, find would give
    // npos, the largest value, and the comparison would fail.
    EXPECT_LT(drawing.find("<twoCellAnchor"), drawing.find("<extLst>")) << drawing;
    json book = read_back(out);
    ASSERT_EQ(book["sheets"][0]["images"].size(), 1u);
    EXPECT_EQ(book["sheets"][0]["images"][0]["from"], json::array({1, 0, 2, 0}));
}

TEST(Picture, JoinsAHandWrittenDrawing) {
    TempDir dir;
    std::string out = (dir / "out.xlsx").u8string();
    {
        auto wb = Workbook::load(fixture("no_refs.xlsx"));
        wb.sheet(0).add_picture(2, 2, fixture("red97.png"), 20, 20);
        wb.save(out);
    }
    std::string drawing = zip_entry(out, "xl/drawings/drawing1.xml").data;
    // The existing shape has id 5, so the new one must get 6. Numbering that started afresh, or
    // counted the shapes, could run into ids already in use.
    EXPECT_NE(drawing.find("<xdr:cNvPr id=\"5\" name=\"Old\"/>"), std::string::npos);
    EXPECT_NE(drawing.find("<xdr:cNvPr id=\"6\""), std::string::npos) << "shape ids stay unique";
    EXPECT_EQ(media_of(out).size(), 2u);
    EXPECT_EQ(zip_entry(out, "xl/media/image1.png").raw,
              zip_entry(fixture("no_refs.xlsx"), "xl/media/image1.png").raw);
    json book = read_back(out);
    EXPECT_EQ(book["sheets"][0]["images"].size(), 2u);
}

TEST(Picture, ADrawingSharedBySheetsKeepsWhatItHeldAndGainsEverySheetsPictures) {
    // Both sheets show the first sheet's drawing, which holds one picture;
    // each sheet gets a picture of its own. The drawing is written once with
    // all three, and both sheets go on showing it.
    TempDir dir;
    const std::string in = fixture("shared_drawing.xlsx");
    const std::string out = (dir / "out.xlsx").u8string();
    {
        auto wb = Workbook::load(in);
        wb.sheet(0).add_picture(4, 4, fixture("red97.png"), 20, 20);
        wb.sheet(1).add_picture(5, 5, fixture("small.gif"), 10, 10);
        wb.save(out);
    }
    // These two checks are about the fixture: unless both sheets start out on drawing1.xml, the
    // rest of the test proves nothing about sharing.
    ASSERT_EQ(drawing_of(in, "xl/worksheets/sheet1.xml"), "xl/drawings/drawing1.xml");
    ASSERT_EQ(drawing_of(in, "xl/worksheets/sheet2.xml"), "xl/drawings/drawing1.xml");
    EXPECT_EQ(drawing_of(out, "xl/worksheets/sheet1.xml"), "xl/drawings/drawing1.xml");
    EXPECT_EQ(drawing_of(out, "xl/worksheets/sheet2.xml"), "xl/drawings/drawing1.xml");

    const auto before = pictures_in(in, "xl/drawings/drawing1.xml");
    ASSERT_EQ(before.size(), 1u);
    auto pictures = pictures_in(out, "xl/drawings/drawing1.xml");
    std::vector<std::string> expected = {before[0], testing::read_file(fixture("red97.png")),
                                         testing::read_file(fixture("small.gif"))};
    // The order of the pictures within the drawing is not part of what is tested, so both lists
    // are sorted. A picture that was lost or written twice still shows, because the lists would
    // differ.
    std::sort(pictures.begin(), pictures.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(pictures, expected);
    // One relationship for each picture: the one the drawing had and one for either sheet's
    // addition. If the sheets were handled separately, the second could overwrite the first one's
    // or add it twice.
    EXPECT_EQ(rels_of(out, "xl/drawings/drawing1.xml").size(), 3u);

    // No drawing part was added; the one no sheet shows stays as it was.
    std::vector<std::string> drawings;
    for (const auto& n : zip_names(out))
        if (n.rfind("xl/drawings/", 0) == 0 && n.find("_rels") == std::string::npos)
            drawings.push_back(n);
    EXPECT_EQ(drawings.size(), 2u);
    EXPECT_EQ(zip_entry(out, "xl/drawings/drawing2.xml").raw,
              zip_entry(in, "xl/drawings/drawing2.xml").raw);

    json book = read_back(out);
    // A sheet shows everything its drawing holds, so both sheets report three pictures although
    // each was given one.
    EXPECT_EQ(book["sheets"][0]["images"].size(), 3u);
    EXPECT_EQ(book["sheets"][1]["images"].size(), 3u);
}

TEST(Picture, ADrawingRelationshipToAPartThatIsNoDrawingGetsANewDrawing) {
    // The second sheet's <drawing> names, through its relationship, a part
    // that is no drawing, or a drawing through a relationship of another
    // type. That part is left as it was; the sheet gets a drawing of its own.
    struct Case {
        const char* file;
        const char* odd_part;  // nullptr: the sheet itself, rewritten anyway
    } cases[] = {
        {"drawing_rel_styles.xlsx", "xl/styles.xml"},
        {"drawing_rel_workbook.xlsx", "xl/workbook.xml"},
        {"drawing_rel_self.xlsx", nullptr},
        {"drawing_rel_type.xlsx", "xl/drawings/drawing2.xml"},
    };
    const std::string sheet2 = "xl/worksheets/sheet2.xml";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        TempDir dir;
        const std::string in = fixture(c.file);
        const std::string out = (dir / "out.xlsx").u8string();
        {
            auto wb = Workbook::load(in);
            // The first sheet has a proper drawing and gets a picture too, which shows that the
            // second sheet's odd relationship does not disturb its neighbour.
            wb.sheet(0).add_picture(3, 3, fixture("small.gif"), 10, 10);
            wb.sheet(1).add_picture(2, 2, fixture("red97.png"), 20, 20);
            wb.save(out);
        }
        if (c.odd_part) {
            EXPECT_EQ(zip_entry(out, c.odd_part).raw, zip_entry(in, c.odd_part).raw);
        }

        const std::string part = drawing_of(out, sheet2);
        ASSERT_FALSE(part.empty());
        EXPECT_EQ(part.rfind("xl/drawings/drawing", 0), 0u) << part;
        // The name must not exist in the input, which rules out that an existing part, such as the
        // drawing reached through the wrong type, was taken over.
        EXPECT_FALSE(zip_entry(in, part).exists) << part << " is new";
        EXPECT_EQ(pictures_in(out, part),
                  std::vector<std::string>{testing::read_file(fixture("red97.png"))});
        // A new drawing part needs its own content type entry; .xml alone does not say that the
        // part is a drawing. Part names in this list begin with a slash, unlike zip entry names.
        const std::string types = zip_entry(out, "[Content_Types].xml").data;
        EXPECT_NE(types.find("<Override PartName=\"/" + part +
                             "\" ContentType=\"application/"
                             "vnd.openxmlformats-officedocument.drawing+xml\"/>"),
                  std::string::npos)
            << types;

        // The first sheet's drawing is its own, and gained its picture.
        EXPECT_EQ(drawing_of(out, "xl/worksheets/sheet1.xml"), "xl/drawings/drawing1.xml");
        EXPECT_EQ(pictures_in(out, "xl/drawings/drawing1.xml").size(), 2u);

        json book = read_back(out);
        EXPECT_EQ(book["sheets"][0]["images"].size(), 2u);
        EXPECT_EQ(book["sheets"][1]["images"].size(), 1u);
    }
}

TEST(Picture, AStrictWorkbookStaysStrict) {
    TempDir dir;
    const std::string in = fixture("strict.xlsx"), out = (dir / "out.xlsx").u8string();
    {
        auto wb = Workbook::load(in);
        Sheet& links = wb.sheet("Links");
        links.add_picture(2, 1, fixture("red97.png"), 99, 100);
        links.set_cell_text(2, 1, "");
        wb.sheet("Pictures").add_picture(5, 4, fixture("red97.png"), 99, 100);
        wb.save(out);
    }
    // Links gets a drawing of its own; Pictures' drawing gains an anchor,
    // and its sheet stays as it was.
    EXPECT_EQ(
        changed_entries(in, out),
        (std::set<std::string>{"[Content_Types].xml", "xl/worksheets/sheet1.xml",
                               "xl/worksheets/_rels/sheet1.xml.rels", "xl/drawings/drawing1.xml",
                               "xl/drawings/_rels/drawing1.xml.rels", "xl/drawings/drawing2.xml",
                               "xl/drawings/_rels/drawing2.xml.rels", "xl/media/image2.png"}));
    // Nothing in the package speaks the transitional vocabulary.
    for (const auto& name : zip_names(out)) {
        // Media entries are binary image data, not XML, so they are left out of the search for
        // namespaces.
        if (name.rfind("xl/media/", 0) == 0) continue;
        const std::string text = zip_entry(out, name).data;
        for (const char* transitional : {"http://schemas.openxmlformats.org/officeDocument/",
                                         "http://schemas.openxmlformats.org/drawingml/",
                                         "http://schemas.openxmlformats.org/spreadsheetml/"})
            EXPECT_EQ(text.find(transitional), std::string::npos) << name << ":\n" << text;
    }
    const std::string drawing = drawing_of(out, "xl/worksheets/sheet1.xml");
    EXPECT_EQ(drawing, "xl/drawings/drawing2.xml");
    EXPECT_NE(
        zip_entry(out, drawing)
            .data.find("xmlns:xdr=\"http://purl.oclc.org/ooxml/drawingml/spreadsheetDrawing\""),
        std::string::npos);
    // Both added pictures have the same bytes, so the new drawing and the extended one share the
    // single new media entry, image2.png, named in the list of changes above.
    EXPECT_EQ(pictures_in(out, drawing),
              std::vector<std::string>{testing::read_file(fixture("red97.png"))});
    EXPECT_EQ(pictures_in(out, "xl/drawings/drawing1.xml").size(), 2u);

    auto back = Workbook::load(out);
    // The cell under the picture was set to an empty text, and it must read back as a text of
    // length zero, not as an empty cell.
    EXPECT_EQ(back.sheet("Links").value(2, 1), CellValue::of_text(""));
}

TEST(Picture, PartsAddedBesideCapitalisedPartsTakeTheirExactNames) {
    TempDir dir;
    const std::string in = fixture("capitalised.xlsx"), out = (dir / "out.xlsx").u8string();
    {
        auto wb = Workbook::load(in);
        wb.sheet("One").add_picture(2, 1, fixture("red97.png"), 99, 100);
        wb.sheet("Two").add_picture(5, 4, fixture("red97.png"), 99, 100);
        wb.save(out);
    }
    // Part names are equal when they differ in case alone, so an added drawing1.xml beside
    // Drawing1.xml would be a duplicate. Each name is lowered and inserted, and insert reports
    // whether it was already there.
    std::set<std::string> lower;
    for (const auto& name : zip_names(out)) {
        std::string l = name;
        std::transform(l.begin(), l.end(), l.begin(), ::tolower);
        EXPECT_TRUE(lower.insert(l).second) << "two entries named " << name;
    }
    // The relationships part must copy the capital S of its sheet. Spelled sheet1.xml.rels, a
    // reader that looks for exact names would not find it and the picture would be lost.
    EXPECT_TRUE(zip_entry(out, "xl/worksheets/_rels/Sheet1.xml.rels").exists);
    EXPECT_EQ(pictures_in(out, drawing_of(out, "xl/worksheets/Sheet1.xml")).size(), 1u);
    // Sheet Two already had a drawing, so its picture joins Drawing1.xml under that spelling,
    // which brings the count there to two.
    EXPECT_EQ(drawing_of(out, "xl/worksheets/Sheet2.xml"), "xl/drawings/Drawing1.xml");
    EXPECT_EQ(pictures_in(out, "xl/drawings/Drawing1.xml").size(), 2u);
    // openpyxl finds parts by their exact names.
    json back = read_back(out);
    EXPECT_EQ(back["sheets"][0]["images"].size(), 1u);
    EXPECT_EQ(back["sheets"][1]["images"].size(), 2u);
}

}  // namespace vantorix::xlsx
