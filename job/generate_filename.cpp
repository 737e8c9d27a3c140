#include "job/generate_filename.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>

#include "core/error.h"
#include "core/log.h"
#include "core/new_file.h"
#include "core/text.h"
#include "xlsx/column.h"

namespace fs = std::filesystem;

namespace vantorix::job {

namespace {

// The longest base name, extension and whole planned name, in bytes. Later
// steps may add to a name: "_{n}" or "_{milliseconds}" here, an extension of
// up to five bytes when the download settles its type, ".part" or
// ".debug.txt" beside it. All of it stays below the 255 bytes that common
// file systems allow for one name.
constexpr std::size_t MAX_BASE_BYTES = 190;
constexpr std::size_t MAX_EXT_BYTES = 24;

// A name part taken from outside may hold characters that separate paths or
// that Windows refuses in file names (< > : " / \ | ? * and control
// characters), or bytes that are not UTF-8 (a crafted workbook's text); they
// become "_" on every system, so that a job folder can be copied anywhere.
bool refused_by_windows(char c) {
    switch (c) {
        case '<':
        case '>':
        case ':':
        case '"':
        case '/':
        case '\\':
        case '|':
        case '?':
        case '*':
            return true;
        default:
            return false;
    }
}

std::string portable(const std::string& part) {
    std::string s = text::replace_invalid_utf8(part, "_");
    for (char& c : s) {
        const auto u = static_cast<unsigned char>(c);
        if (refused_by_windows(c) || u < 0x20 || u == 0x7F) c = '_';
    }
    return s;
}

// Cuts `s` to at most `limit` bytes without splitting a UTF-8 character.
std::string cut_utf8(const std::string& s, std::size_t limit) {
    if (s.size() <= limit) return s;
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
    return s.substr(0, end);
}

// Windows drops trailing dots and blanks from a name; they become "_".
std::string without_trailing_dots(std::string name) {
    for (std::size_t i = name.size(); i > 0 && (name[i - 1] == '.' || name[i - 1] == ' '); --i)
        name[i - 1] = '_';
    return name;
}

bool is_reserved_device_name(const std::string& base) {
    const std::string upper = text::ascii_upper(base);
    static const char* names[] = {"CON", "PRN", "AUX", "NUL"};
    for (const char* n : names)
        if (upper == n) return true;
    if (upper.size() == 4 && (text::starts_with(upper, "COM") || text::starts_with(upper, "LPT")) &&
        upper[3] >= '1' && upper[3] <= '9')
        return true;
    return false;
}

bool only_dots(const std::string& s) {
    return !s.empty() && s.find_first_not_of('.') == std::string::npos;
}

std::string default_name(const xlsx::Cell& cell, const std::string& sheet_name) {
    return std::to_string(cell.row) + "_" + xlsx::column_letters(cell.column) + "_" +
           cut_utf8(portable(sheet_name), MAX_BASE_BYTES - 16);
}

std::string custom_base_name(xlsx::Sheet& ws, const xlsx::Cell& cell, const std::string& column,
                             const std::string& folder) {
    int col = xlsx::column_number(column);
    xlsx::CellValue value = ws.value(cell.row, col);
    std::string base = value.is_empty() ? std::string("unnamed")
                                        : text::replace_invalid_utf8(value_text(value), "_");
    // The nine characters go before trimming, control characters after it,
    // so that a line break at either end is trimmed rather than kept as "_".
    std::replace_if(base.begin(), base.end(), refused_by_windows, '_');
    base = text::trim(base);
    if (base.empty() || base == "unnamed") return std::string();
    base = cut_utf8(portable(base), MAX_BASE_BYTES);
    if (is_reserved_device_name(base)) base += "_";

    std::error_code ec;
    if (fs::is_directory(fs::u8path(folder), ec)) {
        long long count = 0;
        fs::directory_iterator it(fs::u8path(folder), ec), end;
        if (ec) throw Error("无法读取文件夹 " + folder + ": " + ec.message());
        for (; it != end; it.increment(ec)) {
            if (ec) throw Error("无法读取文件夹 " + folder + ": " + ec.message());
            std::string name = it->path().filename().u8string();
            if (text::starts_with(name, base)) ++count;
        }
        if (count > 0) base += "_" + std::to_string(count + 1);
    }
    return base;
}

long long now_milliseconds() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

std::string value_text(const xlsx::CellValue& value) {
    using Kind = xlsx::CellValue::Kind;
    switch (value.kind) {
        case Kind::empty:
            return std::string();
        case Kind::text:
        case Kind::formula:
        case Kind::error:
            return value.text;
        case Kind::boolean:
            return value.boolean ? "True" : "False";
        case Kind::date_time:
            return value.date_time.to_string();
        case Kind::number: {
            double n = value.number;
            if (std::isfinite(n) && n == std::trunc(n) && std::fabs(n) < 1e15) {
                return std::to_string(static_cast<long long>(n));
            }
            return text::format_double(n);
        }
    }
    return std::string();
}

std::string name_extension(const std::string& ext) {
    return cut_utf8(portable(ext), MAX_EXT_BYTES);
}

bool name_keeps_extension(const std::string& ext) {
    const std::string e = name_extension(ext);
    return e.size() >= 2 && e[0] == '.' && e.find('.', 1) == std::string::npos &&
           without_trailing_dots(e) == e;
}

std::string generate_filename(xlsx::Sheet& ws, const xlsx::Cell& cell, const std::string& ext_in,
                              const std::string& downloaded_images_dir,
                              const std::string& sheet_name, const JobParams& params,
                              const JobNames* names) {
    const std::string ext = name_extension(ext_in);
    const std::string rename_column = params.rename_column.value_or("");
    const bool custom = params.use_custom_rename.value_or(false) && !rename_column.empty();

    std::string name;
    if (custom) {
        try {
            std::string base = custom_base_name(ws, cell, rename_column, downloaded_images_dir);
            if (base.empty()) base = default_name(cell, sheet_name);
            name = base + ext;
        } catch (...) {
            log::warning("自定义重命名失败，使用默认命名: " + describe(std::current_exception()));
            name = default_name(cell, sheet_name) + ext;
        }
    } else {
        name = default_name(cell, sheet_name) + ext;
    }
    // A name of dots alone would name the folder itself or its parent.
    if (only_dots(name)) name = default_name(cell, sheet_name) + "_" + name;
    name = without_trailing_dots(name);

    auto taken = [&](const std::string& candidate) {
        if (names) return names->taken(candidate);
        return files::name_taken(
            (fs::u8path(downloaded_images_dir) / fs::u8path(candidate)).u8string());
    };
    if (taken(name)) {
        auto [stem, extension] = text::split_extension(name);
        // Two cells in the same millisecond must not share a name either.
        long long ms = now_milliseconds();
        do {
            name = stem + "_" + std::to_string(ms++) + extension;
        } while (taken(name));
    }
    return name;
}

}  // namespace vantorix::job
