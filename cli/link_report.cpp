/*
 * Gathers the outcomes of a job in memory, renders them as CSV and checks that the chosen path may
 * take the result. Rows stay in the order of add, while an index by sheet, row and column lets
 * revise find one again; end must come before csv or write for the job's own row to appear. The
 * path is checked twice: before the job, when its folder can only be recognised by the form of its
 * name, and after it, when the folder is known.
 */
#include "cli/link_report.h"

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "core/error.h"
#include "core/new_file.h"
#include "core/text.h"

namespace fs = std::filesystem;

namespace vantorix::cli {

namespace {

using Kind = job::LinkOutcome::Kind;

// Seven columns, in the order in which csv() fills them for a cell and for the job's row; a change
// here needs both rows changed.
const char* const HEADER = "工作表,单元格,链接,结果,原因,原图,压缩后图片";
const char* const REPLACEMENT_CHARACTER = "\xEF\xBF\xBD";

std::string file_name(const std::string& path) {
    return path.empty() ? std::string() : fs::u8path(path).filename().u8string();
}

void append_row(std::string& out, const std::vector<std::string>& fields) {
    bool first = true;
    for (const std::string& f : fields) {
        if (!first) out += ',';
        out += csv_field(f);
        first = false;
    }
    out += "\r\n";
}

// The folder a report at `path` goes into.
fs::path folder_of(const std::string& path) {
    // A bare "r.csv" has an empty parent and means the current folder.
    const fs::path parent = fs::u8path(path).parent_path();
    return parent.empty() ? fs::path(".") : parent;
}

// `p` made absolute, its symbolic links resolved as far as it exists.
fs::path resolved(const fs::path& p) {
    std::error_code ec;
    fs::path absolute = fs::absolute(p, ec);
    if (ec) absolute = p;
    fs::path canonical = fs::weakly_canonical(absolute, ec);
    return ec ? absolute.lexically_normal() : canonical;
}

// Whether `a` and `b` name the same file or folder: the same file on disk
// when both exist (whatever the spelling, through symbolic or hard links),
// otherwise the same resolved path.
bool same_file(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    // If the comparison on disk fails, the answer comes from the resolved paths below instead.
    if (fs::exists(a, ec) && fs::exists(b, ec)) {
        const bool same = fs::equivalent(a, b, ec);
        if (!ec) return same;
    }
    return resolved(a) == resolved(b);
}

// The folders from `folder` (resolved) up to the root, `folder` first.
std::vector<fs::path> folders_up_from(const fs::path& folder) {
    std::vector<fs::path> chain;
    // For "/a/b" this gives "/a/b", "/a" and "/"; the root is its own parent, which ends the loop.
    for (fs::path p = resolved(folder);; p = p.parent_path()) {
        chain.push_back(p);
        if (p.parent_path() == p || p.parent_path().empty()) break;
    }
    return chain;
}

bool all_digits(const std::string& s) {
    // The cast matters: a byte of UTF-8 text may be a negative char, for which isdigit is
    // undefined.
    for (char c : s)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

// Whether `name` is a job folder's name for a workbook named `stem`:
// "{stem}_{8 digits}_{6 digits}".
bool job_folder_name(const std::string& name, const std::string& stem) {
    // The exact length is checked first, which keeps the indexing below in range. For the stem
    // "book" the name must have 4 + 1 + 15 = 20 characters, as in "book_12345678_123456"; tail[8]
    // is then the second underscore.
    const std::size_t stamp = 8 + 1 + 6;
    if (name.size() != stem.size() + 1 + stamp || name.compare(0, stem.size(), stem) != 0 ||
        name[stem.size()] != '_')
        return false;
    const std::string tail = name.substr(stem.size() + 1);
    return tail[8] == '_' && all_digits(tail.substr(0, 8)) && all_digits(tail.substr(9));
}

std::string workbook_problem(const std::string& path, const std::string& workbook) {
    if (same_file(fs::u8path(path), fs::u8path(workbook)))
        return "报告不能写到要处理的工作簿上: " + path;
    return std::string();
}

}  // namespace

const char* outcome_text(Kind kind) {
    switch (kind) {
        case Kind::embedded:
            return "已嵌入";
        case Kind::download_failed:
            return "下载失败";
        case Kind::picture_failed:
            return "图片处理失败";
        case Kind::cell_failed:
            return "处理出错";
        case Kind::not_picture:
            return "非图片，已跳过";
        case Kind::download_missing:
            return "下载后文件缺失";
        case Kind::passed_over:
            return "已跳过";
    }
    return "";
}

const char* job_end_text(JobEnd how) {
    switch (how) {
        case JobEnd::finished:
            return "任务完成";
        case JobEnd::stopped:
            return "任务已停止，部分完成";
        case JobEnd::failed:
            return "任务失败";
    }
    return "";
}

std::string cell_reference(int row, int column) {
    std::string letters;
    // Letters have no zero, hence the n - 1 in both places. Column 52: 51 % 26 = 25 gives "Z", 51
    // / 26 = 1 gives "A" in front of it, so "AZ". A column of 0 gives no letters.
    for (int n = column; n > 0; n = (n - 1) / 26)
        letters.insert(letters.begin(), static_cast<char>('A' + (n - 1) % 26));
    return letters + std::to_string(row);
}

std::string csv_field(const std::string& text) {
    std::string value = text::replace_invalid_utf8(text, REPLACEMENT_CHARACTER);
    // Done before the test for quoting, so that the apostrophe ends up inside the quotes: the text
    // =A1,B1 becomes "'=A1,B1". A plain "-5" gets the apostrophe too.
    if (!value.empty() && (value[0] == '=' || value[0] == '+' || value[0] == '-' ||
                           value[0] == '@' || value[0] == '\t' || value[0] == '\r'))
        value.insert(value.begin(), '\'');
    if (value.find_first_of(",\"\r\n") == std::string::npos) return value;
    std::string quoted = "\"";
    for (char c : value) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

void LinkReport::add(const job::LinkOutcome& outcome) {
    // The size before push_back is the new row's position. Rows are never removed, so positions
    // stay valid; a second add for the same cell makes another row, and revise then reaches the
    // newer one.
    by_cell_[{outcome.sheet, outcome.row, outcome.column}] = rows_.size();
    rows_.push_back(Row{outcome});
}

void LinkReport::revise(const job::LinkOutcome& outcome) {
    auto it = by_cell_.find({outcome.sheet, outcome.row, outcome.column});
    // A cell that was never added is ignored.
    if (it == by_cell_.end()) return;
    job::LinkOutcome& row = rows_[it->second].outcome;
    row.kind = outcome.kind;
    row.reason = outcome.reason;
}

void LinkReport::end(JobEnd how, const std::string& message) {
    ended_ = true;
    end_ = how;
    end_message_ = message;
    // Marks the rows that are embedded at this moment, so revisions have to come before it. The
    // kind itself is left alone; csv() looks at the flag first.
    if (how != JobEnd::failed) return;
    for (Row& row : rows_)
        if (row.outcome.kind == Kind::embedded) row.not_saved = true;
}

std::string LinkReport::csv() const {
    std::string out = "\xEF\xBB\xBF";
    out += HEADER;
    out += "\r\n";
    for (const Row& row : rows_) {
        const job::LinkOutcome& o = row.outcome;
        append_row(out, {o.sheet, cell_reference(o.row, o.column), o.url,
                         row.not_saved ? NOT_SAVED : outcome_text(o.kind),
                         row.not_saved ? end_message_ : o.reason, file_name(o.downloaded_path),
                         file_name(o.compressed_path)});
    }
    if (ended_) append_row(out, {JOB_ROW_SHEET, "", "", job_end_text(end_), end_message_, "", ""});
    return out;
}

std::string report_path_problem(const std::string& path, const std::string& workbook,
                                const std::string& output_folder) {
    const fs::path p = fs::u8path(path);
    // A path that ends in a separator, such as "out/", has an empty file name.
    if (path.empty() || p.filename().empty()) return "报告文件名为空: " + path;
    std::error_code ec;
    if (fs::is_directory(p, ec)) return "报告路径是一个文件夹: " + path;
    const fs::path folder = folder_of(path);
    if (!fs::is_directory(folder, ec)) return "报告所在的文件夹不存在: " + folder.u8string();
    std::string problem = workbook_problem(path, workbook);
    if (!problem.empty()) return problem;
    const std::string stem =
        text::split_extension(fs::u8path(workbook).filename().u8string()).first;
    // Every level upwards is tested, so a subfolder of a job folder is refused as well. A folder
    // whose name merely looks like one is refused only directly under `output_folder`.
    for (const fs::path& f : folders_up_from(folder))
        if (job_folder_name(f.filename().u8string(), stem) &&
            same_file(f.parent_path(), fs::u8path(output_folder)))
            return "报告不能写在任务文件夹中: " + path;
    // Only a file really made there shows that the folder takes one: a
    // read-only mount or a system folder says no even to an administrator.
    try {
        files::TempFile probe(folder.u8string(), "report");
    } catch (const Error& e) {
        // The reason alone: the probe's own name would only puzzle.
        std::string reason = e.what();
        // Keeps what lies between the first "] " and the last ": '": "[X] no access: 'f'" becomes
        // "no access". A message of another shape is shown whole.
        const std::size_t from = reason.find("] ");
        const std::size_t to = reason.rfind(": '");
        if (from != std::string::npos && to != std::string::npos && to > from)
            reason = reason.substr(from + 2, to - from - 2);
        return "报告所在的文件夹无法写入: " + folder.u8string() + "（" + reason + "）";
    }
    return std::string();
}

std::string report_landing_problem(const std::string& path, const std::string& workbook,
                                   const std::string& job_folder) {
    // Asked again because the disk may have changed while the job ran. With an error code, a path
    // that does not exist simply counts as no folder instead of throwing.
    std::error_code ec;
    if (fs::is_directory(fs::u8path(path), ec)) return "报告路径是一个文件夹: " + path;
    std::string problem = workbook_problem(path, workbook);
    if (!problem.empty()) return problem;
    if (!job_folder.empty())
        for (const fs::path& f : folders_up_from(folder_of(path)))
            if (same_file(f, fs::u8path(job_folder)))
                return "报告不能写在任务文件夹中: " + path + "（任务文件夹: " + job_folder + "）";
    return std::string();
}

void LinkReport::write(const std::string& path) const {
    const fs::path target = fs::u8path(path);
    // In the target's own folder, because a rename cannot cross file systems.
    files::TempFile temp(folder_of(path).u8string(), "report");
    const std::string data = csv();
    if (std::fwrite(data.data(), 1, data.size(), temp.file()) != data.size())
        throw Error("无法写入报告 " + path);
    // Closed before the rename, since Windows generally refuses to rename an open file.
    temp.close();
    // The user named this file: an earlier report there is replaced whole.
    std::error_code ec;
    fs::rename(fs::u8path(temp.path()), target, ec);
    if (ec) throw Error("无法写入报告 " + path + ": " + ec.message());
    // Comes last: a throw before this point leaves the temporary file to the clean-up of TempFile.
    temp.keep();
}

}  // namespace vantorix::cli
