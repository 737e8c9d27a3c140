#include "cli/link_report.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "core/error.h"
#include "core/new_file.h"

namespace fs = std::filesystem;

namespace vantorix::cli {

namespace {

using Kind = job::LinkOutcome::Kind;

const char* const HEADER = "工作表,单元格,链接,结果,原因,原图,压缩后图片";

std::string file_name(const std::string& path) {
    return path.empty() ? std::string() : fs::u8path(path).filename().u8string();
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
    }
    return "";
}

std::string cell_reference(int row, int column) {
    std::string letters;
    for (int n = column; n > 0; n = (n - 1) / 26)
        letters.insert(letters.begin(), static_cast<char>('A' + (n - 1) % 26));
    return letters + std::to_string(row);
}

std::string csv_field(const std::string& text) {
    std::string value = text;
    if (!value.empty() &&
        (value[0] == '=' || value[0] == '+' || value[0] == '-' || value[0] == '@'))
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
    by_cell_[{outcome.sheet, outcome.row, outcome.column}] = rows_.size();
    rows_.push_back(outcome);
}

void LinkReport::revise(const job::LinkOutcome& outcome) {
    auto it = by_cell_.find({outcome.sheet, outcome.row, outcome.column});
    if (it == by_cell_.end()) return;
    job::LinkOutcome& row = rows_[it->second];
    row.kind = outcome.kind;
    row.reason = outcome.reason;
}

std::string LinkReport::csv() const {
    std::string out = "\xEF\xBB\xBF";
    out += HEADER;
    out += "\r\n";
    for (const job::LinkOutcome& o : rows_) {
        const std::string fields[] = {o.sheet,
                                      cell_reference(o.row, o.column),
                                      o.url,
                                      outcome_text(o.kind),
                                      o.reason,
                                      file_name(o.downloaded_path),
                                      file_name(o.compressed_path)};
        bool first = true;
        for (const std::string& f : fields) {
            if (!first) out += ',';
            out += csv_field(f);
            first = false;
        }
        out += "\r\n";
    }
    return out;
}

std::string report_path_problem(const std::string& path) {
    const fs::path p = fs::u8path(path);
    if (path.empty() || p.filename().empty()) return "报告文件名为空: " + path;
    std::error_code ec;
    if (fs::is_directory(p, ec)) return "报告路径是一个文件夹: " + path;
    const fs::path folder = p.parent_path().empty() ? fs::path(".") : p.parent_path();
    if (!fs::is_directory(folder, ec)) return "报告所在的文件夹不存在: " + folder.u8string();
    return std::string();
}

void LinkReport::write(const std::string& path) const {
    const fs::path target = fs::u8path(path);
    const std::string folder =
        target.parent_path().empty() ? std::string(".") : target.parent_path().u8string();
    files::TempFile temp(folder, "report");
    const std::string data = csv();
    if (std::fwrite(data.data(), 1, data.size(), temp.file()) != data.size())
        throw Error("无法写入报告 " + path);
    temp.close();
    // The user named this file: an earlier report there is replaced whole.
    std::error_code ec;
    fs::rename(fs::u8path(temp.path()), target, ec);
    if (ec) throw Error("无法写入报告 " + path + ": " + ec.message());
    temp.keep();
}

}  // namespace vantorix::cli
