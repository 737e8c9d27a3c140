/*
 * Opens a workbook and builds the Package that a later save works from. Control runs from the
 * content types to the workbook part, then through that part's relationships to the shared
 * strings, the styles and the sheets. A missing content types part, a missing workbook part or a
 * wrong root element ends the load with an Error, while a sheet entry that leads nowhere is logged
 * and passed over. Both the sheet's place among the loaded sheets and its place in the workbook
 * part are recorded, since the two differ once an entry is skipped.
 */
#include <algorithm>
#include <cstring>
#include <filesystem>

#include "core/error.h"
#include "core/log.h"
#include "xlsx/detail/limits.h"
#include "xlsx/detail/opc.h"
#include "xlsx/detail/package.h"
#include "xlsx/detail/sheet_scan.h"
#include "xlsx/detail/xml_text.h"
#include "xlsx/workbook.h"

namespace vantorix::xlsx::detail {

namespace {

// An absent part and an empty one look the same to callers: both give "".
std::string read_optional(const ZipArchive& zip, const std::string& part) {
    return zip.contains(part) ? zip.read(part, MAX_WHOLE_PART_BYTES) : std::string();
}

// The first internal match wins, resolved against the package root. The result may name a part
// that does not exist; load_package checks that.
std::string find_workbook_part(const ZipArchive& zip) {
    Relationships rels;
    rels.load(read_optional(zip, "_rels/.rels"), "_rels/.rels");
    for (const auto& rel : rels.all())
        if (!rel.external && is_rel_type(rel.type, "officeDocument"))
            return resolve_target("", rel.target);
    return "xl/workbook.xml";
}

// Only a worksheet is scanned on load; the other kinds still become sheets and take an index.
SheetKind kind_of(const std::string& rel_type) {
    if (is_rel_type(rel_type, "worksheet")) return SheetKind::worksheet;
    if (is_rel_type(rel_type, "chartsheet")) return SheetKind::chartsheet;
    if (is_rel_type(rel_type, "dialogsheet")) return SheetKind::dialogsheet;
    return SheetKind::other;
}

}  // namespace

// Removal goes through error codes, so a file that cannot be deleted raises nothing here. A staged
// file may be gone already, because a save deletes each one once it has been read.
Package::~Package() {
    for (const auto& file : staged_files) {
        std::error_code ec;
        std::filesystem::remove(std::filesystem::u8path(file), ec);
    }
    if (!scratch_dir.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(scratch_dir, ec);
    }
}

// The archive stays open inside the returned package, as saving copies it and reads parts from it
// again.
std::unique_ptr<Package> load_package(const std::string& path) {
    auto package = std::make_unique<Package>();
    package->zip = std::make_unique<ZipArchive>(path);
    const ZipArchive& zip = *package->zip;
    if (!zip.contains("[Content_Types].xml"))
        throw Error("不是有效的 .xlsx 工作簿（缺少 [Content_Types].xml）: " + path);
    package->content_types_xml = zip.read("[Content_Types].xml", MAX_WHOLE_PART_BYTES);
    ContentTypes types;
    types.load(package->content_types_xml);

    std::string workbook_part = find_workbook_part(zip);
    // From here on the name that find returned is used, also as the base for relationship targets.
    auto entry = zip.find(workbook_part);
    if (!entry) throw Error("工作簿缺少部件: " + workbook_part);
    package->workbook_part = *entry;
    package->workbook_xml = zip.read(*entry, MAX_WHOLE_PART_BYTES);
    pugi::xml_document doc;
    parse_dom(package->workbook_xml, *entry, doc);
    pugi::xml_node root = doc.document_element();
    if (local_name(root.name()) != "workbook")
        throw Error("工作簿部件的根元素不是 workbook: " + *entry);
    package->strict = in_namespace(root, STRICT.spreadsheet);

    if (pugi::xml_node pr = child_local(root, "workbookPr")) {
        std::string v = pr.attribute("date1904").value();
        package->date1904 = v == "1" || v == "true";
    }
    if (pugi::xml_node views = child_local(root, "bookViews"))
        if (pugi::xml_node view = child_local(views, "workbookView")) {
            // Must be read before the sheet loop, which compares it with each entry. A missing,
            // malformed or negative value leaves the default in place.
            long long tab = 0;
            if (parse_int(view.attribute("activeTab").value(), tab) && tab >= 0)
                package->loaded_active_tab = static_cast<std::size_t>(tab);
        }

    Relationships rels;
    std::string rels_part = rels_part_of(*entry);
    rels.load(read_optional(zip, rels_part), rels_part);
    std::string shared_strings_part, styles_part;
    // If several relationships share a type, the last one wins.
    for (const auto& rel : rels.all()) {
        if (rel.external) continue;
        if (is_rel_type(rel.type, "sharedStrings"))
            shared_strings_part = resolve_target(*entry, rel.target);
        if (is_rel_type(rel.type, "styles")) styles_part = resolve_target(*entry, rel.target);
    }
    // Shared strings are streamed under their own size limit, with a budget derived from the
    // archive's size, rather than read whole like the other parts.
    if (!shared_strings_part.empty() && zip.contains(shared_strings_part)) {
        auto source = zip.open(shared_strings_part, MAX_STREAMED_PART_BYTES);
        package->shared_strings.load(*source, shared_strings_part,
                                     shared_strings_budget(zip.file_size()));
    }
    if (!styles_part.empty())
        package->date_styles.load(read_optional(zip, styles_part), styles_part);

    pugi::xml_node sheets = child_local(root, "sheets");
    std::size_t position = 0;  // of the entry among all <sheet> entries
    // Without a <sheets> element the node is null and the loop does not run. Text and comments
    // between entries do not count as positions.
    for (pugi::xml_node s = sheets.first_child(); s; s = s.next_sibling()) {
        if (s.type() != pugi::node_element || local_name(s.name()) != "sheet") continue;
        // Counted before any skip. With three entries whose second has no relationship, the third
        // gets entry 2 but index 1, so activeTab="2" makes sheet 1 active. Saving writes the entry
        // number back as activeTab.
        const std::size_t entry_position = position++;
        std::string rel_id;
        // The namespace prefix is free, so any name ending in ":id" with something before it
        // matches: "r:id" does, "sheetId" does not.
        for (pugi::xml_attribute a = s.first_attribute(); a; a = a.next_attribute()) {
            std::string_view name = a.name();
            if (name.size() > 3 && name.substr(name.size() - 3) == ":id") rel_id = a.value();
        }
        const std::string title = s.attribute("name").value();
        // An entry with nothing behind it (an old macro module whose part
        // was dropped, say) has nothing to walk: it is passed over and stays
        // in the workbook part as it was.
        Relationship rel;
        if (!rels.find(rel_id, rel)) {
            log::warning("工作表 " + title + " 在工作簿中没有对应的关系" +
                         (rel_id.empty() ? std::string() : " (" + rel_id + ")") + "，已跳过");
            continue;
        }
        if (rel.external) {
            log::warning("工作表 " + title + " 的关系指向工作簿之外 (" + rel.target + ")，已跳过");
            continue;
        }
        std::string part = resolve_target(*entry, rel.target);
        auto sheet_entry = zip.find(part);
        if (!sheet_entry) {
            log::warning("工作表 " + title + " 的部件 " + part + " 不在工作簿中，已跳过");
            continue;
        }
        auto data = std::make_unique<SheetData>();
        // A plain back pointer: it stays valid after the return, since moving the unique_ptr does
        // not move the Package.
        data->package = package.get();
        // Equals the slot the sheet takes in sheet_data below, so nothing may be added to that
        // list in between.
        data->index = package->sheet_data.size();
        data->entry = entry_position;
        data->title = title;
        data->kind = kind_of(rel.type);
        data->part = *sheet_entry;
        if (data->kind == SheetKind::worksheet) scan_sheet(zip, *data);
        // An active tab that names no sheet listed here leaves the first one
        // active.
        if (data->entry == package->loaded_active_tab) package->active_sheet = data->index;
        package->sheet_by_title.emplace(data->title, data->index);
        package->sheet_data.push_back(data.get());
        package->sheets.push_back(make_sheet(std::move(data)));
    }
    return package;
}

}  // namespace vantorix::xlsx::detail
