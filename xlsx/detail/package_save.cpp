#include <zip.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <thread>
#include <unordered_map>

#include "core/error.h"
#include "core/new_file.h"
#include "core/text.h"
#include "xlsx/detail/drawing.h"
#include "xlsx/detail/image_format.h"
#include "xlsx/detail/limits.h"
#include "xlsx/detail/opc.h"
#include "xlsx/detail/output_file.h"
#include "xlsx/detail/package.h"
#include "xlsx/detail/sheet_writer.h"
#include "xlsx/detail/xml_text.h"

namespace vantorix::xlsx::detail {

namespace fs = std::filesystem;

namespace {

const char* DRAWING_TYPE = "application/vnd.openxmlformats-officedocument.drawing+xml";
const char* RELS_TYPE = "application/vnd.openxmlformats-package.relationships+xml";
// Rewritten sheets are deflated at zlib's usual level, which costs little on
// sheets of ordinary size; the XML of a very large sheet is deflated at the
// fastest level so that saving stays quick.
const int SHEET_LEVEL = 6;
const int LARGE_SHEET_LEVEL = 1;
const std::uint64_t LARGE_SHEET_XML = 8 * 1024 * 1024;

// The level for a sheet rewritten from an entry of `loaded_size` bytes: the
// new XML is about as large as the old one.
int sheet_level(std::optional<std::uint64_t> loaded_size) {
    return loaded_size && *loaded_size <= LARGE_SHEET_XML ? SHEET_LEVEL : LARGE_SHEET_LEVEL;
}

// Files made while saving, removed however the save ends. Each is created
// new under a short random name, so that a long workbook name cannot push a
// scratch name past the file system's limit.
class TempFiles {
  public:
    ~TempFiles() {
        for (const auto& p : paths_) {
            std::error_code ec;
            if (!p.empty()) fs::remove(p, ec);
        }
    }
    fs::path make(const fs::path& dir, const std::string& tag) {
        files::TempFile file(dir.u8string(), tag);
        file.close();
        paths_.push_back(fs::u8path(file.path()));
        positions_.emplace(paths_.back().native(), paths_.size() - 1);
        file.keep();
        return paths_.back();
    }
    // Keeps the file made as `p`: it is no longer removed here.
    void forget(const fs::path& p) {
        auto it = positions_.find(p.native());
        if (it == positions_.end()) return;
        paths_[it->second].clear();
        positions_.erase(it);
    }

  private:
    std::vector<fs::path> paths_;
    std::unordered_map<fs::path::string_type, std::size_t> positions_;
};

// A part's new content: bytes in memory, or a scratch file that holds it
// deflated already (a raw deflate stream, with the CRC and size given).
struct NewPart {
    std::string name;
    std::string bytes;
    std::string file;
    std::uint64_t size = 0;
    std::uint32_t crc = 0;
    std::size_t media = SIZE_MAX;  // the staged media this part takes, if any
    bool consumed = false;
};

// Hands libzip a scratch file that holds a deflate stream already, so the
// entry is written without compressing it again. libzip reads each entry's
// source once; the file is removed as soon as it has been read, so that the
// scratch files and the new workbook do not take the room twice.
struct DeflatedSource {
    std::string path;
    std::uint64_t size = 0, stored_size = 0;
    std::uint32_t crc = 0;
    std::FILE* file = nullptr;
    bool* consumed = nullptr;  // set once the file has been read and removed
    zip_error_t error;

    static zip_int64_t callback(void* user, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
        auto* self = static_cast<DeflatedSource*>(user);
        switch (cmd) {
            case ZIP_SOURCE_OPEN:
                self->file = std::fopen(self->path.c_str(), "rb");
                if (!self->file) {
                    zip_error_set(&self->error, ZIP_ER_OPEN, errno);
                    return -1;
                }
                return 0;
            case ZIP_SOURCE_READ: {
                std::size_t n = std::fread(data, 1, static_cast<std::size_t>(len), self->file);
                if (n == 0 && std::ferror(self->file)) {
                    zip_error_set(&self->error, ZIP_ER_READ, errno);
                    return -1;
                }
                return static_cast<zip_int64_t>(n);
            }
            case ZIP_SOURCE_CLOSE:
                if (self->file) std::fclose(self->file);
                self->file = nullptr;
                std::remove(self->path.c_str());
                if (self->consumed) *self->consumed = true;
                return 0;
            case ZIP_SOURCE_STAT: {
                auto* st = static_cast<zip_stat_t*>(data);
                zip_stat_init(st);
                st->size = self->size;
                st->comp_size = self->stored_size;
                st->comp_method = ZIP_CM_DEFLATE;
                st->crc = self->crc;
                st->valid =
                    ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC;
                return sizeof(zip_stat_t);
            }
            case ZIP_SOURCE_ERROR:
                return zip_error_to_data(&self->error, data, len);
            case ZIP_SOURCE_FREE:
                if (self->file) std::fclose(self->file);
                zip_error_fini(&self->error);
                delete self;
                return 0;
            case ZIP_SOURCE_SUPPORTS:
                return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ,
                                                      ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                      ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
            default:
                zip_error_set(&self->error, ZIP_ER_OPNOTSUPP, 0);
                return -1;
        }
    }

    static zip_source_t* create(zip_t* za, NewPart& part) {
        auto* self = new DeflatedSource;
        self->consumed = &part.consumed;
        self->path = part.file;
        self->size = part.size;
        self->crc = part.crc;
        std::error_code ec;
        self->stored_size = fs::file_size(part.file, ec);
        zip_error_init(&self->error);
        zip_source_t* source = zip_source_function(za, callback, self);
        if (!source) {
            zip_error_fini(&self->error);
            delete self;
        }
        return source;
    }
};

struct MediaCopy {
    const Media* media = nullptr;
    std::size_t index = 0;
    std::string scratch;
    std::uint32_t crc = 0;
    std::exception_ptr failure;
    // The failure was the scratch file's (no room, a write error), not the
    // picture's own.
    bool storage = false;
};

// The reason a file failure gives after its path: "... {path}: {reason}".
std::string reason_of(const std::string& text) {
    const std::size_t colon = text.rfind(": ");
    return colon == std::string::npos ? text : text.substr(colon + 2);
}

// A picture file must still hold the bytes it held when it was added;
// the bytes checked are the bytes written.
void deflate_copy(MediaCopy& copy) {
    const Media& m = *copy.media;
    const Error changed("图片文件在保存前已被改动或删除: " + m.file);
    std::ifstream in(fs::u8path(m.file), std::ios::binary);
    if (!in) throw changed;
    // Whatever fails writing the scratch file fails for want of storage.
    auto storing = [&copy](auto&& step) {
        try {
            step();
        } catch (...) {
            copy.storage = true;
            throw;
        }
    };
    std::unique_ptr<OutputFile> out;
    storing([&] { out = std::make_unique<OutputFile>(copy.scratch, 1); });
    std::string chunk(1 << 20, '\0');
    unsigned long long hash = CONTENT_HASH_START;
    std::uint64_t total = 0;
    while (in) {
        in.read(&chunk[0], static_cast<std::streamsize>(chunk.size()));
        const auto n = static_cast<std::size_t>(in.gcount());
        if (n == 0) break;
        total += n;
        if (total > m.size) throw changed;
        const std::string_view piece(chunk.data(), n);
        hash = content_hash(piece, hash);
        storing([&] { out->write(piece); });
    }
    if (in.bad() || total != m.size || hash != m.hash) throw changed;
    storing([&] { out->close(); });
    copy.crc = out->crc();
}

// Pictures are compressed already, yet their headers and byte stuffing
// still shrink by about a thousandth at the fastest level, at a
// millisecond per megabyte; the pictures are spread over up to four of
// the processor's cores. Each copy's failure is kept with it.
void deflate_all(std::vector<MediaCopy>& copies) {
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t i; (i = next++) < copies.size();) {
            try {
                deflate_copy(copies[i]);
            } catch (...) {
                copies[i].failure = std::current_exception();
            }
        }
    };
    // Each thread holds a chunk and a deflater, about 1.5 MB.
    const std::size_t threads = std::min<std::size_t>(
        std::clamp(std::thread::hardware_concurrency(), 1u, 4u), copies.size());
    std::vector<std::thread> helpers;
    for (std::size_t t = 1; t < threads; ++t) helpers.emplace_back(work);
    work();
    for (auto& h : helpers) h.join();
}

// Deflates every used picture that is not staged yet into a scratch file in
// `folder`. With `take_off_failed`, the pictures whose file failed leave
// their sheets and are listed; otherwise the first failure in picture order
// is thrown and nothing changes. A scratch file that cannot be made or
// written (no room on the disk, a write error) is no picture's failure:
// it is thrown, naming `folder`, and nothing changes.
std::vector<PictureFailure> stage(Package& package, const fs::path& folder, bool take_off_failed) {
    std::vector<bool> used(package.media.size(), false);
    for (SheetData* sheet : package.sheet_data)
        for (const auto& pic : sheet->pictures) used[pic.media] = true;
    std::vector<MediaCopy> copies;
    TempFiles temps;
    for (std::size_t i = 0; i < package.media.size(); ++i) {
        if (!used[i] || !package.media[i].staged.empty()) continue;
        MediaCopy copy;
        copy.media = &package.media[i];
        copy.index = i;
        try {
            copy.scratch = temps.make(folder, "media").u8string();
        } catch (const Error& e) {
            throw Error("保存工作簿失败: 图片无法暂存到 " + folder.u8string() + ": " +
                        reason_of(e.what()));
        }
        copies.push_back(std::move(copy));
    }
    deflate_all(copies);
    // Which of the pictures met the full disk first depends on timing:
    // the failure names the folder alone.
    for (const MediaCopy& c : copies)
        if (c.failure && c.storage)
            throw Error("保存工作簿失败: 图片无法暂存到 " + folder.u8string() + ": " +
                        reason_of(describe(c.failure)));

    std::vector<bool> failed(package.media.size(), false);
    std::vector<std::string> reason(package.media.size());
    for (const MediaCopy& c : copies) {
        if (!c.failure) continue;
        if (!take_off_failed) std::rethrow_exception(c.failure);
        failed[c.index] = true;
        reason[c.index] = describe(c.failure);
    }
    for (const MediaCopy& c : copies) {
        if (c.failure) continue;
        Media& m = package.media[c.index];
        m.staged = c.scratch;
        m.staged_crc = c.crc;
        package.staged_files.push_back(c.scratch);
        temps.forget(fs::u8path(c.scratch));
    }
    std::vector<PictureFailure> failures;
    for (SheetData* sheet : package.sheet_data) {
        auto& pictures = sheet->pictures;
        for (const auto& pic : pictures)
            if (failed[pic.media])
                failures.push_back({sheet->index, pic.row, pic.column, reason[pic.media]});
        pictures.erase(std::remove_if(pictures.begin(), pictures.end(),
                                      [&](const PicturePlacement& p) { return failed[p.media]; }),
                       pictures.end());
    }
    return failures;
}

class Saver {
  public:
    Saver(Package& package) : package_(package), zip_(*package.zip) {
        for (const auto& name : zip_.names()) taken_.insert(text::ascii_lower(name));
    }

    std::vector<NewPart> plan(const fs::path& scratch_dir, TempFiles& temps) {
        types_.load(package_.content_types_xml);
        if (package_.active_sheet_changed && active_tab() != package_.loaded_active_tab)
            set_active_tab();
        assign_media();
        for (SheetData* sheet : package_.sheet_data) {
            bool tab_change = package_.active_sheet_changed &&
                              sheet_tab_selected(*sheet) != (sheet->index == package_.active_sheet);
            if (sheet->kind == SheetKind::chartsheet && tab_change) {
                set_chartsheet_tab(*sheet, sheet->index == package_.active_sheet);
                continue;
            }
            if (sheet->kind != SheetKind::worksheet) continue;
            if (!sheet->has_cell_edits() && !tab_change) continue;
            SheetRewrite extra;
            if (tab_change) extra.tab_selected = sheet->index == package_.active_sheet;
            if (!sheet->pictures.empty()) place_pictures(*sheet, extra, temps, scratch_dir);
            fs::path file = temps.make(scratch_dir, "sheet");
            OutputFile out(file.string(), sheet_level(zip_.recorded_size(sheet->part)));
            rewrite_sheet(*sheet, extra, out);
            out.close();
            put_deflated(sheet->part, file.string(), out);
        }
        if (types_changed_) put(entry_or("[Content_Types].xml"), types_.serialize());
        return std::move(parts_);
    }

  private:
    std::string entry_or(const std::string& part) {
        auto e = zip_.find(part);
        return e ? *e : part;
    }

    // The part of this save named `name` (compared without regard to ASCII
    // case), or null.
    NewPart* planned(const std::string& name) {
        auto it = planned_.find(text::ascii_lower(name));
        return it == planned_.end() ? nullptr : &parts_[it->second];
    }

    // Plans `part` as the new content of its name, in place of any earlier
    // version of it in this save.
    void plan_part(NewPart part) {
        std::string lower = text::ascii_lower(part.name);
        if (NewPart* earlier = planned(part.name)) {
            *earlier = std::move(part);
            return;
        }
        planned_.emplace(lower, parts_.size());
        parts_.push_back(std::move(part));
        taken_.insert(std::move(lower));
    }

    void put(const std::string& name, std::string bytes) {
        NewPart part;
        part.name = name;
        part.bytes = std::move(bytes);
        plan_part(std::move(part));
    }

    // A part already deflated into `file` by `out` (closed), in place of any
    // earlier version of it in this save.
    void put_deflated(const std::string& name, const std::string& file, const OutputFile& out) {
        put_deflated(name, file, out.size(), out.crc());
    }

    NewPart& put_deflated(const std::string& name, const std::string& file, std::uint64_t size,
                          std::uint32_t crc) {
        NewPart part;
        part.name = name;
        part.file = file;
        part.size = size;
        part.crc = crc;
        plan_part(std::move(part));
        return *planned(name);
    }

    // The current text of a part: as changed by this save, or as loaded.
    std::string current(const std::string& part) {
        if (const NewPart* p = planned(part)) {
            // A part written to a scratch file has no text here: going on
            // from nothing would lose what it holds.
            if (!p->file.empty()) throw Error("保存工作簿失败: 部件 " + part + " 已写出");
            return p->bytes;
        }
        return zip_.contains(part) ? zip_.read(part, MAX_WHOLE_PART_BYTES) : std::string();
    }

    // The first free name "{dir}/{stem}{n}.{ext}", n counting from 1. The
    // search goes on from the number the last name of the same form took.
    std::string unique_name(const std::string& dir, const std::string& stem,
                            const std::string& ext) {
        int& n = last_number_[dir + "/" + stem + "." + ext];
        while (true) {
            std::string name = dir + "/" + stem + std::to_string(++n) + "." + ext;
            if (taken_.insert(text::ascii_lower(name)).second) return name;
        }
    }

    bool sheet_tab_selected(const SheetData& sheet) {
        if (sheet.kind == SheetKind::worksheet) return sheet.tab_selected;
        if (sheet.kind != SheetKind::chartsheet) return false;
        pugi::xml_document doc;
        parse_dom(current(sheet.part), sheet.part, doc);
        pugi::xml_node view =
            child_local(child_local(doc.document_element(), "sheetViews"), "sheetView");
        std::string v = view.attribute("tabSelected").value();
        return v == "1" || v == "true";
    }

    void set_chartsheet_tab(const SheetData& sheet, bool selected) {
        pugi::xml_document doc;
        parse_dom(current(sheet.part), sheet.part, doc);
        pugi::xml_node view =
            child_local(child_local(doc.document_element(), "sheetViews"), "sheetView");
        if (!view) return;
        if (selected) {
            pugi::xml_attribute a = view.attribute("tabSelected");
            (a ? a : view.append_attribute("tabSelected")).set_value("1");
        } else {
            view.remove_attribute("tabSelected");
        }
        put(sheet.part, serialize_dom(doc));
    }

    // The active sheet's position among all the <sheet> entries of the
    // workbook part, as its activeTab counts them.
    std::size_t active_tab() const { return package_.sheet_data[package_.active_sheet]->entry; }

    void set_active_tab() {
        pugi::xml_document doc;
        parse_dom(package_.workbook_xml, package_.workbook_part, doc);
        pugi::xml_node root = doc.document_element();
        std::string p = prefix_of(root);
        pugi::xml_node views = child_local(root, "bookViews");
        if (!views) {
            pugi::xml_node sheets = child_local(root, "sheets");
            views = sheets ? root.insert_child_before((p + "bookViews").c_str(), sheets)
                           : root.append_child((p + "bookViews").c_str());
        }
        pugi::xml_node view = child_local(views, "workbookView");
        if (!view) view = views.prepend_child((p + "workbookView").c_str());
        std::string tab = std::to_string(active_tab());
        pugi::xml_attribute a = view.attribute("activeTab");
        (a ? a : view.append_attribute("activeTab")).set_value(tab.c_str());
        // The first tab shown must not lie after the active one.
        long long first = 0;
        if (parse_int(view.attribute("firstSheet").value(), first) &&
            first > static_cast<long long>(active_tab()))
            view.attribute("firstSheet").set_value(tab.c_str());
        put(package_.workbook_part, serialize_dom(doc));
    }

    // Every picture that a sheet shows gets a part of its own, taken from
    // its staged, deflated copy.
    void assign_media() {
        std::vector<bool> used(package_.media.size(), false);
        for (SheetData* sheet : package_.sheet_data)
            for (const auto& pic : sheet->pictures) used[pic.media] = true;
        media_parts_.assign(package_.media.size(), std::string());
        for (std::size_t i = 0; i < package_.media.size(); ++i) {
            if (!used[i]) continue;
            const Media& m = package_.media[i];
            media_parts_[i] = unique_name("xl/media", "image", m.extension);
            if (types_.ensure_default(m.extension, m.content_type)) types_changed_ = true;
            put_deflated(media_parts_[i], m.staged, m.size, m.staged_crc).media = i;
        }
    }

    // The drawing part that the sheet's <drawing> names as loaded: a drawing
    // relationship to a part of the package whose content type is a
    // drawing's. "" when the sheet has no <drawing>, or it names anything
    // else (styles, the workbook, the sheet itself, an external target).
    const std::string& shown_drawing(const SheetData& sheet) {
        auto known = shown_drawings_.find(sheet.index);
        if (known != shown_drawings_.end()) return known->second;
        std::string& part = shown_drawings_[sheet.index];
        if (sheet.drawing_rel_id.empty()) return part;
        const std::string rels_part = rels_part_of(sheet.part);
        const auto rels_entry = zip_.find(rels_part);
        Relationships rels;
        rels.load(rels_entry ? zip_.read(*rels_entry, MAX_WHOLE_PART_BYTES) : std::string(),
                  rels_part);
        Relationship rel;
        if (!rels.find(sheet.drawing_rel_id, rel) || rel.external ||
            !is_rel_type(rel.type, "drawing"))
            return part;
        const auto entry = zip_.find(resolve_target(sheet.part, rel.target));
        if (entry && types_.type_of(*entry) == DRAWING_TYPE) part = *entry;
        return part;
    }

    // The worksheets with new pictures that show the drawing `part`, in
    // workbook order.
    const std::vector<SheetData*>& sheets_showing(const std::string& part) {
        if (!sheets_by_drawing_) {
            sheets_by_drawing_.emplace();
            for (SheetData* sheet : package_.sheet_data)
                if (sheet->kind == SheetKind::worksheet && !sheet->pictures.empty()) {
                    const std::string& shown = shown_drawing(*sheet);
                    if (!shown.empty()) (*sheets_by_drawing_)[shown].push_back(sheet);
                }
        }
        return (*sheets_by_drawing_)[part];
    }

    // Anchors the sheet's pictures in the drawing it shows, written deflated
    // to a scratch file rather than held in memory. A drawing that several
    // worksheets show is written once, when the first of them comes, with
    // what it held and the new pictures of all of them: they all go on
    // showing the same drawing. A sheet without a drawing, or whose <drawing>
    // names a part that is none, gets a new drawing of its own, and the part
    // it named stays as it was.
    void place_pictures(SheetData& sheet, SheetRewrite& extra, TempFiles& temps,
                        const fs::path& scratch_dir) {
        std::string drawing_part = shown_drawing(sheet);
        const std::vector<PicturePlacement>* pictures = &sheet.pictures;
        std::vector<PicturePlacement> shared;
        if (!drawing_part.empty()) {
            if (!drawings_written_.insert(text::ascii_lower(drawing_part)).second) return;
            for (SheetData* other : sheets_showing(drawing_part))
                if (other != &sheet) {
                    if (shared.empty()) shared = sheet.pictures;
                    shared.insert(shared.end(), other->pictures.begin(), other->pictures.end());
                }
            if (!shared.empty()) pictures = &shared;
        } else {
            const std::string sheet_rels_part = rels_part_of(sheet.part);
            Relationships sheet_rels;
            sheet_rels.load(current(sheet_rels_part), sheet_rels_part);
            drawing_part = unique_name("xl/drawings", "drawing", "xml");
            // The sheet writer puts this id on the sheet's one <drawing>.
            extra.drawing_rel_id = sheet_rels.add(vocabulary(package_.strict).drawing_rel,
                                                  relative_target(sheet.part, drawing_part));
            types_.add_override(drawing_part, DRAWING_TYPE);
            types_changed_ = true;
            put(entry_or(sheet_rels_part), sheet_rels.serialize());
        }
        const std::string text = current(drawing_part);
        std::string drawing_rels_part = rels_part_of(drawing_part);
        Relationships drawing_rels;
        drawing_rels.load(current(drawing_rels_part), drawing_rels_part);
        const fs::path scratch = temps.make(scratch_dir, "drawing");
        OutputFile out(scratch.string(), SHEET_LEVEL);
        write_drawing(text, drawing_rels, drawing_part, *pictures, media_parts_,
                      vocabulary(package_.strict), out);
        out.close();
        put_deflated(drawing_part, scratch.string(), out);
        put(entry_or(drawing_rels_part), drawing_rels.serialize());
        if (types_.type_of(drawing_rels_part).empty() && types_.ensure_default("rels", RELS_TYPE))
            types_changed_ = true;
    }

    Package& package_;
    const ZipArchive& zip_;
    ContentTypes types_;
    bool types_changed_ = false;
    std::set<std::string> taken_;
    std::map<std::string, int> last_number_;  // by "{dir}/{stem}.{ext}"
    std::vector<std::string> media_parts_;
    std::vector<NewPart> parts_;
    // The position in parts_ of each part of this save, by lower-case name.
    std::unordered_map<std::string, std::size_t> planned_;
    std::map<std::size_t, std::string> shown_drawings_;  // by sheet index
    std::optional<std::unordered_map<std::string, std::vector<SheetData*>>> sheets_by_drawing_;
    std::set<std::string> drawings_written_;  // lower-case names
};

[[noreturn]] void fail_zip(zip_t* za, const std::string& what) {
    std::string detail = za ? zip_strerror(za) : "";
    if (za) zip_discard(za);
    throw Error("保存工作簿失败: " + what + (detail.empty() ? "" : ": " + detail));
}

}  // namespace

std::vector<PictureFailure> stage_media(Package& package, const std::string& folder) {
    return stage(package, fs::u8path(folder), true);
}

namespace {

// `text` with every temporary file the save makes in `dir`
// ("{dir}/.{tag}-{16 hex}.tmp") named as the result `path`, which is what
// the user knows it as.
std::string named_as_result(std::string text, const std::string& dir, const std::string& path) {
    const std::string start = (fs::u8path(dir) / ".").u8string();
    for (std::size_t pos = text.find(start); pos != std::string::npos;
         pos = text.find(start, pos)) {
        const std::size_t dash = text.find('-', pos + start.size());
        const std::size_t hex = dash == std::string::npos ? dash : dash + 1;
        std::size_t end = hex;
        while (end != std::string::npos && end < text.size() && end - hex < 16 &&
               std::isxdigit(static_cast<unsigned char>(text[end])))
            ++end;
        if (end == std::string::npos || end - hex != 16 || text.compare(end, 4, ".tmp") != 0) {
            pos += start.size();
            continue;
        }
        text.replace(pos, end + 4 - pos, path);
        pos += path.size();
    }
    return text;
}

std::string save_to_temp(Package& package, const std::string& path, const fs::path& dir);

}  // namespace

std::string save_package(Package& package, const std::string& path) {
    fs::path dir = fs::u8path(path).parent_path();
    if (dir.empty()) dir = ".";
    try {
        return save_to_temp(package, path, dir);
    } catch (const Error& e) {
        const std::string text = named_as_result(e.what(), dir.u8string(), path);
        if (text == e.what()) throw;
        const std::string prefix = "保存工作簿失败: ";
        throw Error(text.rfind(prefix, 0) == 0 ? text : prefix + text);
    }
}

namespace {

std::string save_to_temp(Package& package, const std::string& path, const fs::path& dir) {
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) throw Error("保存工作簿失败: 目录不存在: " + dir.u8string());

    stage(package, dir, false);
    TempFiles temps;
    Saver saver(package);
    std::vector<NewPart> parts = saver.plan(dir, temps);

    // The new package starts as a copy of the input as it was loaded.
    files::TempFile temp(dir.u8string(), "saving");
    try {
        package.zip->copy_to(temp.file());
        temp.close();
    } catch (const Error& e) {
        throw Error("保存工作簿失败: 无法写入 " + path + ": " + e.what());
    }

    int err = 0;
    zip_t* za = zip_open(temp.path().c_str(), 0, &err);
    if (!za) throw Error("保存工作簿失败: 无法打开临时文件 " + path);
    for (auto& part : parts) {
        zip_source_t* source = part.file.empty()
                                   ? zip_source_buffer(za, part.bytes.data(), part.bytes.size(), 0)
                                   : DeflatedSource::create(za, part);
        if (!source) fail_zip(za, "无法准备部件 " + part.name);
        zip_int64_t index = zip_name_locate(za, part.name.c_str(), ZIP_FL_ENC_RAW);
        if (index >= 0) {
            if (zip_file_replace(za, static_cast<zip_uint64_t>(index), source, 0) < 0) {
                zip_source_free(source);
                fail_zip(za, "无法写入部件 " + part.name);
            }
        } else {
            index = zip_file_add(za, part.name.c_str(), source, ZIP_FL_ENC_UTF_8);
            if (index < 0) {
                zip_source_free(source);
                fail_zip(za, "无法写入部件 " + part.name);
            }
        }
        if (zip_set_file_compression(za, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 0) < 0)
            fail_zip(za, "无法设置部件的压缩方式 " + part.name);
    }
    const bool closed = zip_close(za) == 0;
    // A staged picture read by libzip is gone: a later save reads its file.
    for (const NewPart& part : parts)
        if (part.media != SIZE_MAX && part.consumed) package.media[part.media].staged.clear();
    if (!closed) fail_zip(za, "写入临时文件失败");
    try {
        return temp.commit_first_free(path);
    } catch (const Error& e) {
        throw Error(std::string("保存工作簿失败: ") + e.what());
    }
}

}  // namespace

}  // namespace vantorix::xlsx::detail
