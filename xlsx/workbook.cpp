/*
 * A Workbook is a thin owner of one Package, which holds the sheets, the title index and the
 * active sheet. Loading creates it, the accessors look things up in it after checking the index or
 * title, and staging and saving hand it to the package functions.
 */
#include "xlsx/workbook.h"

#include "core/error.h"
#include "xlsx/detail/package.h"

namespace vantorix::xlsx {

Workbook::Workbook() = default;
// Moving passes on the package pointer, so Sheet references stay good, while the source is left
// without a package and may only be assigned to or destroyed.
Workbook::Workbook(Workbook&&) noexcept = default;
Workbook& Workbook::operator=(Workbook&&) noexcept = default;
Workbook::~Workbook() = default;

Workbook Workbook::load(const std::string& path) {
    Workbook workbook;
    workbook.package_ = detail::load_package(path);
    return workbook;
}

std::size_t Workbook::sheet_count() const {
    return package_->sheets.size();
}

std::vector<std::string> Workbook::sheet_titles() const {
    std::vector<std::string> titles;
    titles.reserve(package_->sheets.size());
    for (const auto& sheet : package_->sheets) titles.push_back(sheet->title());
    return titles;
}

Sheet& Workbook::sheet(std::size_t index) {
    if (index >= package_->sheets.size())
        throw Error("工作表序号超出范围: " + std::to_string(index));
    // The sheet belongs to the package, so the reference must not outlive it.
    return *package_->sheets[index];
}

Sheet& Workbook::sheet(const std::string& title) {
    // The map gives a position in `sheets`, not the sheet itself, so the two must stay in step.
    auto found = package_->sheet_by_title.find(title);
    if (found == package_->sheet_by_title.end())
        throw Error("工作簿中没有名为 " + title + " 的工作表");
    return *package_->sheets[found->second];
}

std::size_t Workbook::active_sheet() const {
    return package_->active_sheet;
}

void Workbook::set_active_sheet(std::size_t index) {
    if (index >= package_->sheets.size())
        throw Error("工作表序号超出范围: " + std::to_string(index));
    package_->active_sheet = index;
    // Set even when `index` was already the active sheet.
    package_->active_sheet_changed = true;
}

std::vector<PictureFailure> Workbook::stage_pictures(const std::string& folder) {
    return detail::stage_media(*package_, folder);
}

std::string Workbook::save(const std::string& path) {
    return detail::save_package(*package_, path);
}

}  // namespace vantorix::xlsx
