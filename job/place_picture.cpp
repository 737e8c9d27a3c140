#include "job/place_picture.h"

#include <algorithm>
#include <optional>

#include "core/error.h"
#include "core/log.h"
#include "core/text.h"
#include "imaging/image_size.h"
#include "imaging/pixel_size.h"
#include "imaging/workbook_picture.h"
#include "xlsx/column.h"

namespace vantorix::job {

namespace {

// The widest column the workbook format allows, in character units.
constexpr double MAX_COLUMN_WIDTH = 255.0;

}  // namespace

Placement place_picture(xlsx::Sheet& ws, const xlsx::Cell& cell, const std::string& image_path,
                        int height, ColumnWidths& column_widths) {
    imaging::PixelSize size = imaging::image_size(image_path);
    // A picture too large to compress is too large to hand to a workbook
    // reader as well: it would decode it whole.
    imaging::check_pixel_count(size);
    const long long w = size.width, h = size.height;
    const double scale = static_cast<double>(height) / static_cast<double>(h);
    const auto dw = static_cast<long long>(static_cast<double>(w) * scale);
    log::info("计算显示尺寸: 原始 " + std::to_string(w) + "x" + std::to_string(h) +
              " -> 显示尺寸 " + std::to_string(dw) + "x" + std::to_string(height));

    // Everything that can refuse the picture is tried before the sheet
    // changes: the display size, then the anchor.
    if (height * 0.75 > xlsx::Sheet::MAX_ROW_HEIGHT)
        throw Error("图片高度超出范围: " + std::to_string(height) + " 像素");
    if (dw > xlsx::Sheet::MAX_PICTURE_PX)
        throw Error("图片显示宽度超出范围: " + std::to_string(dw) + " 像素 (最大 " +
                    std::to_string(xlsx::Sheet::MAX_PICTURE_PX) + ")");

    const std::string letters = xlsx::column_letters(cell.column);
    // A very wide picture gets the widest column there is and overlaps the
    // next ones.
    const double needed = std::min(static_cast<double>(dw) / 7.0, MAX_COLUMN_WIDTH);
    // The column's width as it stands: what this job set for it in this
    // sheet, or the width it had in the workbook when that is more. A
    // column is only ever widened, so text it holds is not cut off.
    auto it = column_widths.find(letters);
    bool known = it != column_widths.end();
    double current = known ? it->second : 0.0;
    if (std::optional<double> had = ws.column_width(cell.column);
        had && (!known || *had > current)) {
        current = *had;
        known = true;
    }
    const std::string current_text = known ? text::format_double(current) : std::string("0");
    const bool widen = needed > current;
    if (widen) {
        log::info("更新列 " + letters + " 宽度: " + current_text + " -> " +
                  text::format_double(needed));
    } else {
        log::info("保持列 " + letters + " 现有宽度: " + current_text +
                  "，当前图片所需宽度: " + text::format_double(needed));
    }
    // Rows likewise: a row taller than the picture needs stays as tall.
    const double points = height * 0.75;
    const std::optional<double> row_had = ws.row_height(cell.row);
    const bool raise = !row_had || *row_had <= points;
    if (!raise)
        log::info("保持行 " + std::to_string(cell.row) +
                  " 现有高度: " + text::format_double(*row_had) +
                  "，当前图片所需高度: " + text::format_double(points));

    ws.add_picture(cell.row, cell.column, image_path, static_cast<int>(dw), height,
                   imaging::picture_to_png);
    if (raise) ws.set_row_height(cell.row, points);
    if (widen) {
        column_widths[letters] = needed;
        ws.set_column_width(letters, needed);
    }
    ws.set_cell_text(cell.row, cell.column, "");
    return {dw, w, h};
}

}  // namespace vantorix::job
