/*
 * Table and spot tests that pin the exact file name the job gives a downloaded picture, and the
 * text form of cell values used in custom names. Each naming check builds a small real workbook
 * with a link in B2, fills a download folder with chosen files, loads the workbook and asks the
 * naming function for a name. The default name joins row, column letter and sheet name; the custom
 * one takes its stem from another column and falls back to the default when that yields nothing
 * usable.
 */
#include <gtest/gtest.h>

#include <regex>

#include "job/generate_filename.h"
#include "tests/job/workbook_fixture.h"
#include "tests/support/log_capture.h"

using namespace vantorix;
namespace vt = vantorix::testing;
using vantorix::testing::TempDir;
using vantorix::testing::write_file;
using json = nlohmann::json;

namespace {

// One row of the table, filled by position, so the field order must match every brace list below.
struct NamingCase {
    const char* what;
    json column_a;                      // value of A2 (null: no cell)
    std::vector<std::string> existing;  // files already in the download folder
    // False ignores `column`: the first case names column A, yet gets the default name.
    bool custom;
    std::string column;  // rename_column
    std::string ext;
    std::string expected;  // exact name, or a regex when it starts with '^'
};

class NamingTest : public ::testing::Test {
  protected:
    // `sheet_name` stands in for the underscored title when given: titles
    // that no spreadsheet program writes still reach the job from crafted files.
    std::string name_for(const NamingCase& c, const std::string& sheet_title = "Sheet 1",
                         const std::string& sheet_name_given = "") {
        // A fresh directory for each call: names are counted against the folder's contents, so
        // leftovers from one case would shift the suffix in the next.
        TempDir dir;
        json cells = {{"B2", "http://h/x.png"}};
        // A null leaves A2 out of the workbook altogether, which differs from a cell holding empty
        // text.
        if (!c.column_a.is_null()) cells["A2"] = c.column_a;
        vt::make_workbook({{"path", (dir / "in.xlsx").u8string()},
                           {"sheets", {{{"title", sheet_title}, {"cells", cells}}}}},
                          dir);
        auto folder = dir / std::filesystem::u8path("原图");
        std::filesystem::create_directory(folder);
        for (const auto& f : c.existing) write_file(folder / f, "x");
        auto wb = xlsx::Workbook::load((dir / "in.xlsx").u8string());
        auto& ws = wb.sheet(0);
        // Row 2, column 2 is B2, the link cell, and the source of the "2_B" in default names.
        auto cell = vt::walk_to(ws, 2, 2);
        std::string sheet_name = sheet_title;
        // The caller passes the sheet name with its spaces already replaced: "Sheet 1" goes in as
        // "Sheet_1".
        for (char& ch : sheet_name)
            if (ch == ' ') ch = '_';
        if (!sheet_name_given.empty()) sheet_name = sheet_name_given;
        job::JobParams params{"100", c.custom, c.column};
        return job::generate_filename(ws, cell, c.ext, folder.u8string(), sheet_name, params);
    }
};

}  // namespace

// A custom suffix is one more than the number of files starting with the stem, whatever their
// extension: five files beginning with "1" give "1_6.jpg". A taken default name gets thirteen
// digits instead, which vary by run, hence the pattern.
TEST_F(NamingTest, DefaultAndCustomRules) {
    const std::vector<NamingCase> cases = {
        {"default, empty folder", "ABC-001", {}, false, "A", ".png", "2_B_Sheet_1.png"},
        {"custom, free name", "ABC-001", {}, true, "A", ".png", "ABC-001.png"},
        {"custom, one taken", "ABC-001", {"ABC-001.png"}, true, "A", ".png", "ABC-001_2.png"},
        {"custom, two taken",
         "ABC-001",
         {"ABC-001.png", "ABC-001_2.png"},
         true,
         "A",
         ".png",
         "ABC-001_3.png"},
        {"custom, debug dump counts",
         "ABC-001",
         {"ABC-001.jpg.debug.txt"},
         true,
         "A",
         ".png",
         "ABC-001_2.png"},
        {"custom, forbidden characters", "a/b:c", {}, true, "A", ".png", "a_b_c.png"},
        {"custom, all nine", "<>:\"/\\|?*", {}, true, "A", ".png", "_________.png"},
        {"custom, nothing", nullptr, {}, true, "A", ".png", "2_B_Sheet_1.png"},
        {"custom, blanks only", " \u3000 ", {}, true, "A", ".png", "2_B_Sheet_1.png"},
        {"custom, the word unnamed", "unnamed", {}, true, "A", ".png", "2_B_Sheet_1.png"},
        {"custom, trimmed", "  X-1\u00a0", {}, true, "A", ".png", "X-1.png"},
        {"custom, inner line break replaced", "a\nb", {}, true, "A", ".png", "a_b.png"},
        {"custom, whole number", 12345, {}, true, "A", ".png", "12345.png"},
        {"custom, fraction", 2.5, {}, true, "A", ".png", "2.5.png"},
        {"custom, truth value", true, {}, true, "A", ".png", "True.png"},
        {"custom, date-time",
         {{"date", "2024-01-31T08:30:00"}},
         {},
         true,
         "A",
         ".jpg",
         "2024-01-31 08_30_00.jpg"},
        {"custom, own column gives the address",
         "ABC",
         {},
         true,
         "B",
         ".png",
         "http___h_x.png.png"},
        {"custom, prefix counts longer names",
         "1",
         {"10_B_S.jpg", "11_B_S.jpg", "12_B_S.jpg", "13_B_S.jpg", "19_B_S.jpg"},
         true,
         "A",
         ".jpg",
         "1_6.jpg"},
        {"custom, empty column means default", "ABC", {}, true, "", ".png", "2_B_Sheet_1.png"},
        {"default, taken",
         "x",
         {"2_B_Sheet_1.png"},
         false,
         "",
         ".png",
         R"(^2_B_Sheet_1_\d{13}\.png$)"},
        {"custom, taken after count", "ABC", {"ABC.png"}, true, "A", ".png", "ABC_2.png"},
    };
    for (const auto& c : cases) {
        std::string name = name_for(c);
        // The leading '^' only marks a pattern; regex_match already demands that the whole name
        // fits.
        if (!c.expected.empty() && c.expected[0] == '^')
            EXPECT_TRUE(std::regex_match(name, std::regex(c.expected))) << c.what << ": " << name;
        else
            EXPECT_EQ(name, c.expected) << c.what;
    }
}

// XFD is the last column of an xlsx sheet, so XFE is one past it.
TEST_F(NamingTest, ColumnBeyondTheLastFallsBackWithWarning) {
    // Must be alive before the name is made, or the warning is missed.
    vt::LogCapture logs;
    EXPECT_EQ(name_for({"", "ABC", {}, true, "XFE", ".png", ""}), "2_B_Sheet_1.png");
    auto warnings = logs.messages(vantorix::log::Level::Warning);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].rfind("自定义重命名失败，使用默认命名: ", 0), 0u) << warnings[0];
}

TEST_F(NamingTest, NamesThatEverySystemTakes) {
    // Characters that Windows refuses, control characters and trailing dots
    // or blanks become "_"; separators from the title, the extension or the
    // cell never reach the file system as separators.
    EXPECT_EQ(name_for({"", "x", {}, false, "", ".png", ""}, "a<b|c"), "2_B_a_b_c.png");
    EXPECT_EQ(name_for({"", "x", {}, false, "", ".png", ""}, "S", "q\"?*>"), "2_B_q____.png");
    EXPECT_EQ(name_for({"", "x", {}, false, "", ".png", ""}, "S", "..\\../up"), "2_B_.._.._up.png");
    EXPECT_EQ(name_for({"", "x", {}, false, "", ".j\\..\\x", ""}), "2_B_Sheet_1.j_.._x");
    // The lone dot would end the name, so it becomes "_".
    EXPECT_EQ(name_for({"", "x", {}, false, "", ".", ""}), "2_B_Sheet_1_");
    // Bytes that are not UTF-8 (a crafted title or address): "_" for each
    // ill-formed part, the same in the read-ahead's extension.
    EXPECT_EQ(name_for({"", "x", {}, false, "", ".j\xFFg", ""}, "S", "t\xE4\xB8x\xC0"),
              "2_B_t_x_.j_g");
    EXPECT_EQ(job::name_extension(".j\xFFg"), ".j_g");
    // CON is a reserved device name on Windows, even with an extension.
    EXPECT_EQ(name_for({"", "CON", {}, true, "A", ".png", ""}), "CON_.png");
    EXPECT_EQ(name_for({"", "line\nbreak\tand\rmore", {}, true, "A", ".png", ""}),
              "line_break_and_more.png");
    // The blank is trimmed first and the dot left at the end is replaced, giving one "_" rather
    // than two.
    EXPECT_EQ(name_for({"", "tail. ", {}, true, "A", "", ""}), "tail_");
    std::string dots = name_for({"", ".", {}, true, "A", ".", ""});
    EXPECT_NE(dots, "..");
    EXPECT_EQ(dots.find('/'), std::string::npos);
}

TEST_F(NamingTest, LongNamesAreCutAtACharacterBoundary) {
    std::string chinese;
    for (int i = 0; i < 300; ++i) chinese += "长";
    std::string cut = name_for({"", chinese, {}, true, "A", ".png", ""});
    // The stem is cut at 190 bytes; 190 / 3 leaves a remainder of 1, so 63 characters fit and the
    // split one is dropped.
    EXPECT_EQ(cut, chinese.substr(0, 63 * 3) + ".png");  // 189 bytes: whole characters only

    // The cut name is then made unique as usual.
    const std::string a190(190, 'a');
    // The suffix comes after the cut, so the stem keeps all 190 bytes and the name grows to 196.
    EXPECT_EQ(name_for({"", std::string(300, 'a'), {a190 + ".png"}, true, "A", ".png", ""}),
              a190 + "_2.png");
    // The extension has its own limit, 24 bytes with its dot.
    EXPECT_EQ(name_for({"", "x", {}, true, "A", "." + std::string(100, 'e'), ""}),
              "x." + std::string(23, 'e'));
}

TEST(ValueText, TextFormsOfEveryKind) {
    using V = xlsx::CellValue;
    EXPECT_EQ(job::value_text(V::of_text("")), "");
    // A formula gives its source text, not a computed result.
    EXPECT_EQ(job::value_text(V::of_formula("=A1+1")), "=A1+1");
    EXPECT_EQ(job::value_text(V::of_number(12345)), "12345");
    EXPECT_EQ(job::value_text(V::of_number(-3)), "-3");
    // The short decimal form, without the digits of binary rounding.
    EXPECT_EQ(job::value_text(V::of_number(0.1)), "0.1");
    EXPECT_EQ(job::value_text(V::of_boolean(false)), "False");
    xlsx::DateTime dt;
    dt.year = 2024, dt.month = 1, dt.day = 31, dt.hour = 8, dt.minute = 30;
    // Colons stay here; replacing them is left to the naming step, as the date-time case above
    // shows with "08_30_00".
    EXPECT_EQ(job::value_text(V::of_date_time(dt)), "2024-01-31 08:30:00");
}
