// What a loaded workbook holds: the open input package, the parts read at
// load, every sheet with its recorded edits, and the pictures to add.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "xlsx/detail/number_formats.h"
#include "xlsx/detail/shared_strings.h"
#include "xlsx/detail/zip_archive.h"
#include "xlsx/sheet.h"
#include "xlsx/workbook.h"

namespace vantorix::xlsx::detail {

struct Package;
class RowReader;

// A hyperlink of a sheet: the cells it covers and its external target.
struct HyperlinkRange {
    int first_row = 0, first_column = 0, last_row = 0, last_column = 0;
    std::optional<std::string> target;
};

struct ViewEdit {
    std::string top_left_cell;
    std::string active_cell;
    std::string selected_range;
};

// A picture the job anchored at a cell.
struct PicturePlacement {
    std::size_t media = 0;  // index into Package::media
    int row = 0, column = 0;
    int width_px = 0, height_px = 0;
};

// The bytes of one picture to store, found by their content.
struct Media {
    std::string file;  // where the bytes are at save time
    std::uint64_t size = 0;
    std::uint64_t hash = 0;
    std::string extension;     // "png", "jpeg", "gif", "bmp"
    std::string content_type;  // "image/png" ...

    // Once staged: the bytes deflated into a scratch file (a raw deflate
    // stream), with their CRC-32 and inflated size.
    std::string staged;
    std::uint32_t staged_crc = 0;
};

struct SheetData {
    Package* package = nullptr;
    std::size_t index = 0;  // among the sheets listed by Workbook
    std::size_t entry = 0;  // among all the <sheet> entries of the workbook part
    std::string title;
    SheetKind kind = SheetKind::worksheet;
    std::string part;  // zip entry name, such as "xl/worksheets/sheet1.xml"

    // Found by the scan at load.
    int max_row = 0;
    int max_column = 0;
    std::vector<int> hidden_rows;              // ascending
    std::map<int, double> loaded_row_heights;  // rows with a height of their own (ht), points
    // Column ranges with a width of their own, in the part's order: first
    // column, last column, width in character units.
    std::vector<std::tuple<int, int, double>> loaded_column_widths;
    // Rows, or the cells of a row, out of order or repeated in the part: the
    // walk and the rewrite go through the sheetData sorted, held in memory.
    bool unordered = false;
    std::vector<HyperlinkRange> hyperlinks;  // in the sheet's order
    std::string drawing_rel_id;              // the sheet's existing <drawing>, or ""
    bool tab_selected = false;
    // The first view's top-left cell and first selection, when it has a view.
    std::optional<ViewEdit> current_view;

    // Edits, applied at save.
    std::map<std::pair<int, int>, std::string> cell_texts;  // (row, column)
    std::map<int, double> row_heights;
    std::map<int, double> column_widths;
    std::optional<ViewEdit> view;
    std::vector<PicturePlacement> pictures;

    RowReader* walking = nullptr;  // the walk in progress, if any

    // Whether the recorded view differs from the one the sheet has.
    bool view_changes() const {
        return view && !(current_view && current_view->top_left_cell == view->top_left_cell &&
                         current_view->active_cell == view->active_cell &&
                         current_view->selected_range == view->selected_range);
    }
    bool has_cell_edits() const {
        return !cell_texts.empty() || !row_heights.empty() || !column_widths.empty() ||
               view_changes() || !pictures.empty();
    }
};

struct Package {
    std::unique_ptr<ZipArchive> zip;
    std::string workbook_part;  // "xl/workbook.xml"
    std::string workbook_xml;
    std::string content_types_xml;
    // A Strict Open XML workbook: what the save adds uses the Strict names.
    bool strict = false;
    SharedStrings shared_strings;
    DateStyles date_styles;
    bool date1904 = false;
    // The sheets that have a part, in workbook order. An entry of the
    // workbook part's list with no part behind it is not among them; it
    // stays in the part as it was.
    std::vector<std::unique_ptr<Sheet>> sheets;
    std::vector<SheetData*> sheet_data;  // the same sheets' data
    // The position in `sheets` of the first sheet of each title.
    std::unordered_map<std::string, std::size_t> sheet_by_title;
    std::size_t active_sheet = 0;  // index into sheets
    // The active tab as the workbook part says: a position among all its
    // <sheet> entries.
    std::size_t loaded_active_tab = 0;
    bool active_sheet_changed = false;
    std::vector<Media> media;
    std::string scratch_dir;                // converted pictures; removed with the package
    std::vector<std::string> staged_files;  // removed with the package

    ~Package();
};

// Reads the structure of the workbook at `path` (see Workbook::load).
std::unique_ptr<Package> load_package(const std::string& path);
// Stages the media of every anchored picture (see Workbook::stage_pictures).
std::vector<PictureFailure> stage_media(Package& package, const std::string& folder);
// Writes the package with all edits beside `path` (see Workbook::save).
std::string save_package(Package& package, const std::string& path);

}  // namespace vantorix::xlsx::detail
