// The whole job over workbooks in forms that spreadsheet programs open and
// that other producers write: Strict Open XML, rows out of order or
// repeated, sheet and drawing parts under capitalised names. Each result is
// checked by readers we did not write: openpyxl where it reads the input,
// and LibreOffice (where installed), which must show every picture at its
// cell and every other value as it showed the input's.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <utility>

#include <zip.h>

#include "job/process_xlsx.h"
#include "tests/job/picture_server.h"
#include "tests/job/recording_reporter.h"
#include "tests/job/workbook_fixture.h"
#include "xlsx/column.h"

using namespace vantorix;
namespace vt = vantorix::testing;
namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// Per sheet title: the cells (0-based column, row) that show a picture.
using Pictures = std::map<std::string, std::set<std::pair<int, int>>>;

Pictures pictures_of(const json& back) {
    Pictures out;
    for (const auto& sheet : back["sheets"]) {
        auto& cells = out[sheet["title"].get<std::string>()];
        for (const auto& img : sheet["images"])
            cells.emplace(img["from"][0].get<int>(), img["from"][2].get<int>());
    }
    return out;
}

// Per sheet title: every cell's value, without the cells that show a
// picture in `pictures` (the job cleared them).
std::map<std::string, json> values_of(const json& back, const Pictures& pictures) {
    std::map<std::string, json> out;
    for (const auto& sheet : back["sheets"]) {
        const std::string title = sheet["title"];
        const auto shown = pictures.find(title);
        json cells = json::object();
        for (const auto& [ref, value] : sheet["cells"].items()) {
            const auto at = xlsx::parse_cell_reference(ref);
            if (shown != pictures.end() && shown->second.count({at.column - 1, at.row - 1}))
                continue;
            cells[ref] = value;
        }
        out[title] = cells;
    }
    return out;
}

// The zip entries whose stored bytes differ between the two packages, or
// that only `out` holds.
std::set<std::string> changed_entries(const std::string& in, const std::string& out) {
    std::set<std::string> changed;
    auto names = [](const std::string& path) {
        std::map<std::string, std::string> raw;
        int err = 0;
        zip_t* z = zip_open(path.c_str(), ZIP_RDONLY, &err);
        if (!z) return raw;
        for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
            std::string& bytes = raw[zip_get_name(z, i, 0)];
            zip_file_t* f = zip_fopen_index(z, i, ZIP_FL_COMPRESSED);
            char buf[65536];
            zip_int64_t n;
            while (f && (n = zip_fread(f, buf, sizeof buf)) > 0)
                bytes.append(buf, static_cast<std::size_t>(n));
            if (f) zip_fclose(f);
        }
        zip_discard(z);
        return raw;
    };
    const auto before = names(in), after = names(out);
    for (const auto& [name, bytes] : after) {
        auto it = before.find(name);
        if (it == before.end() || it->second != bytes) changed.insert(name);
    }
    return changed;
}

// The workbook files LibreOffice writes for `inputs` (as .xlsx, into
// `folder`), in their order; empty when soffice is not installed.
std::vector<std::string> through_libreoffice(const std::vector<std::string>& inputs,
                                             const fs::path& folder) {
    if (!vt::host_has_program("soffice")) return {};
    std::vector<std::string> argv = {
        "soffice",
        "--headless",
        "--norestore",
        "-env:UserInstallation=file://" + vt::host_path((folder / "profile").u8string()),
        "--convert-to",
        "xlsx",
        "--outdir",
        (folder / "lo").u8string()};
    argv.insert(argv.end(), inputs.begin(), inputs.end());
    auto r = vt::run_process(argv, {}, 300);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::vector<std::string> out;
    for (const auto& in : inputs)
        out.push_back((folder / "lo" / fs::u8path(in).filename()).u8string());
    return out;
}

struct Case {
    std::string file;
    int embedded;
    Pictures pictures;  // in the result, the pictures it held before included
    std::set<std::string> changed;
    bool openpyxl_reads_input;
};

class OtherProducers : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = new vt::TempDir;
        server_ = new vt::LoopbackServer;
        const fs::path png = *dir_ / "picture.png";
        auto made = vt::run_process({VANTORIX_TEST_PYTHON, "-c",
                                     "import sys\nfrom PIL import Image\n"
                                     "Image.new('RGB', (120, 80), (200, 40, 40)).save(sys.argv[1])",
                                     png.u8string()});
        ASSERT_EQ(made.exit_code, 0) << made.err;
        server_->serve(R"(/[^/]+\.png)", vt::read_file(png), "image/png");
        server_->start();
        auto r = vt::run_process(
            {VANTORIX_TEST_PYTHON, JOB_TEST_DIR "/../xlsx/make_structure_fixtures.py",
             (*dir_ / "in").u8string(), server_->url("")},
            {}, 120);
        ASSERT_EQ(r.exit_code, 0) << r.err;
    }
    static void TearDownTestSuite() {
        delete server_;
        delete dir_;
    }

    // Runs the job on the fixture `c.file`; returns the result's path.
    static std::string run_job(const Case& c) {
        const std::string input = (*dir_ / "in" / c.file).u8string();
        const fs::path out = *dir_ / ("out_" + c.file);
        fs::create_directories(out);
        vt::RecordingReporter r;
        job::WorkbookJob job(input, out.u8string(), job::JobParams{"100", false, ""}, r);
        job.run();
        EXPECT_TRUE(r.success) << r.message;
        EXPECT_FALSE(r.statuses.empty());
        if (!r.statuses.empty()) {
            EXPECT_EQ(r.statuses.back().success, c.embedded);
            EXPECT_EQ(r.statuses.back().failed, 0);
        }
        for (const auto& e : fs::directory_iterator(r.output_dir))
            if (e.path().extension() == ".xlsx") return e.path().u8string();
        ADD_FAILURE() << "no result in " << r.output_dir;
        return {};
    }

    static vt::TempDir* dir_;
    static vt::LoopbackServer* server_;
};

vt::TempDir* OtherProducers::dir_ = nullptr;
vt::LoopbackServer* OtherProducers::server_ = nullptr;

}  // namespace

TEST_F(OtherProducers, EachResultOpensWithItsPicturesAndUntouchedPartsAsTheyWere) {
    const std::set<std::string> links_sheet = {"[Content_Types].xml",
                                               "xl/worksheets/sheet1.xml",
                                               "xl/worksheets/_rels/sheet1.xml.rels",
                                               "xl/drawings/drawing1.xml",
                                               "xl/drawings/_rels/drawing1.xml.rels",
                                               "xl/media/image1.png"};
    const std::vector<Case> cases = {
        // Links: A2 by its text, B3 by its hyperlink; Pictures showed C3.
        {"strict.xlsx",
         2,
         {{"Links", {{0, 1}, {1, 2}}}, {"Pictures", {{2, 2}}}},
         {"[Content_Types].xml", "xl/worksheets/sheet1.xml", "xl/worksheets/_rels/sheet1.xml.rels",
          "xl/drawings/drawing2.xml", "xl/drawings/_rels/drawing2.xml.rels", "xl/media/image2.png"},
         false},
        {"rows_swapped.xlsx", 4, {{"Links", {{0, 0}, {0, 1}, {0, 2}, {0, 3}}}}, links_sheet, true},
        // Row 3 is numbered 2: row 2 shows its cells, and row 3 is empty.
        {"rows_duplicate.xlsx", 3, {{"Links", {{0, 0}, {0, 1}, {0, 3}}}}, links_sheet, true},
        {"cells_swapped.xlsx", 4, {{"Links", {{0, 0}, {0, 1}, {0, 2}, {0, 3}}}}, links_sheet, true},
        {"capitalised.xlsx",
         1,
         {{"One", {{0, 1}}}, {"Two", {{1, 1}}}},
         {"[Content_Types].xml", "xl/worksheets/Sheet1.xml", "xl/worksheets/_rels/Sheet1.xml.rels",
          "xl/drawings/drawing2.xml", "xl/drawings/_rels/drawing2.xml.rels", "xl/media/image2.png"},
         true},
    };
    std::vector<std::string> inputs, results;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string input = (*dir_ / "in" / c.file).u8string();
        const std::string result = run_job(c);
        ASSERT_FALSE(result.empty());
        inputs.push_back(input);
        results.push_back(result);
        EXPECT_EQ(changed_entries(input, result), c.changed);
        if (!c.openpyxl_reads_input) continue;
        const json back = vt::read_back(result);
        EXPECT_EQ(pictures_of(back), c.pictures);
        EXPECT_EQ(values_of(back, c.pictures), values_of(vt::read_back(input), c.pictures));
    }

    std::vector<std::string> both = inputs;
    both.insert(both.end(), results.begin(), results.end());
    const auto shown = through_libreoffice(both, *dir_ / "libreoffice");
    if (shown.empty()) GTEST_SKIP() << "soffice is not installed";
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].file);
        const json input = vt::read_back(shown[i]);
        const json result = vt::read_back(shown[cases.size() + i]);
        EXPECT_EQ(pictures_of(result), cases[i].pictures);
        EXPECT_EQ(values_of(result, cases[i].pictures), values_of(input, cases[i].pictures));
    }
}
