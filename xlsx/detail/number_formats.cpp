/*
 * Decides which cell styles show numbers as dates, and turns serial numbers or ISO text into a
 * DateTime. DateStyles::load first judges the custom format codes, then walks the cell formats and
 * stores one flag for each, falling back on the built-in ids where the part defines no format of
 * its own. The two converters do not use those flags: the serial one counts days through the
 * civil-calendar helpers, the ISO one reads digits at fixed positions.
 */
#include "xlsx/detail/number_formats.h"

#include <pugixml.hpp>

#include <cmath>
#include <cstdlib>
#include <map>

#include "xlsx/detail/opc.h"
#include "xlsx/detail/xml_text.h"

namespace vantorix::xlsx::detail {

bool is_builtin_date_format(int id) {
    return (id >= 14 && id <= 22) || (id >= 27 && id <= 36) || (id >= 45 && id <= 47) ||
           (id >= 50 && id <= 58) || (id >= 71 && id <= 81);
}

// Gathers the characters of the first section that act as format symbols, then looks among them
// for a date or time letter. [Red]0.00 leaves 0.00 and gives false; [h]:mm leaves h:mm and gives
// true.
bool is_date_format_code(std::string_view code) {
    // Only the first section (positive numbers) decides.
    std::string first;
    bool in_quote = false;
    for (std::size_t i = 0; i < code.size(); ++i) {
        char c = code[i];
        // Quoted text is shown as it stands, so a d inside it must not count as a day, nor may a
        // semicolon inside it end the section.
        if (in_quote) {
            if (c == '"') in_quote = false;
            continue;
        }
        if (c == '"') {
            in_quote = true;
            continue;
        }
        if (c == ';') break;
        if (c == '\\' || c == '_' || c == '*') {
            ++i;  // the next character is literal or a fill
            continue;
        }
        if (c == '[') {
            std::size_t close = code.find(']', i);
            if (close == std::string_view::npos) break;
            std::string_view inner = code.substr(i + 1, close - i - 1);
            // Elapsed-time brackets ([h], [mm], [ss]) are time parts; colours,
            // conditions and locales are not.
            bool elapsed = !inner.empty();
            for (char k : inner)
                elapsed = elapsed &&
                          (k == 'h' || k == 'H' || k == 'm' || k == 'M' || k == 's' || k == 'S');
            if (elapsed) first += inner;
            i = close;
            continue;
        }
        first += c;
    }
    if (first == "General" || first == "general" || first == "GENERAL") return false;
    return first.find_first_of("dDmMyYhHsS") != std::string::npos;
}

void DateStyles::load(const std::string& bytes, const std::string& part) {
    date_.clear();
    if (bytes.empty()) return;
    pugi::xml_document doc;
    parse_dom(bytes, part, doc);
    pugi::xml_node root = doc.document_element();
    std::map<long long, bool> custom;
    if (pugi::xml_node fmts = child_local(root, "numFmts"))
        for (pugi::xml_node f : fmts.children()) {
            // The DOM keeps whitespace and comments as nodes too; their empty name drops them
            // here.
            if (local_name(f.name()) != "numFmt") continue;
            long long id = 0;
            if (!parse_int(f.attribute("numFmtId").value(), id)) continue;
            custom[id] = is_date_format_code(f.attribute("formatCode").value());
        }
    pugi::xml_node xfs = child_local(root, "cellXfs");
    if (!xfs) return;
    for (pugi::xml_node xf : xfs.children()) {
        if (local_name(xf.name()) != "xf") continue;
        // Every xf must add one flag, even when its numFmtId cannot be read, because is_date looks
        // flags up by position.
        long long id = 0;
        bool is_date = false;
        if (parse_int(xf.attribute("numFmtId").value(), id)) {
            // A format the part defines itself wins over the built-in meaning of the same id.
            auto it = custom.find(id);
            is_date =
                it != custom.end() ? it->second : is_builtin_date_format(static_cast<int>(id));
        }
        date_.push_back(is_date);
    }
}

namespace {

// Days since 0001-01-01 (day 0) to a civil date, and back.
long long days_from_civil(long long y, unsigned m, unsigned d) {
    // Years run from March here, so a leap day comes last and January and February belong to the
    // year before. For example, 1899-12-30 gives -25569.
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long long>(doe) - 719468;  // days since 1970-01-01
}

// Undoes days_from_civil: finds the 400-year era, the year within it, then the month counted from
// March (mp 0 is March, 10 is January).
void civil_from_days(long long z, int& y, int& m, int& d) {
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long yy = static_cast<long long>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    // Needs m to be set already, since January and February move back into the next calendar year.
    y = static_cast<int>(yy + (m <= 2));
}

}  // namespace

bool date_time_from_serial(double serial, bool date1904, DateTime& out) {
    // In the 1900 system 2958465 is 9999-12-31. The bound leaves room for its time of day; the
    // year check at the end rejects what still falls later, such as the highest serials in the
    // 1904 system.
    if (!std::isfinite(serial) || serial < 0 || serial > 2958466) return false;
    double whole = std::floor(serial);
    double fraction = serial - whole;
    long long ms = std::llround(fraction * 86400000.0);
    long long day = static_cast<long long>(whole);
    // Rounding can fill up a day: a fraction of 0.999999999 gives 86400000 ms, which has to become
    // midnight of the next day instead of hour 24.
    if (ms >= 86400000) {
        ms -= 86400000;
        day += 1;
    }
    // The 1900 system counts a 29 February 1900 that never was: serials
    // below 60 lie one day later than the epoch suggests.
    if (!date1904 && day >= 1 && day < 60) day += 1;
    // With the shift, serial 1 becomes day 2, which is 1900-01-01; serial 61 needs none and gives
    // 1900-03-01.
    long long epoch = date1904 ? days_from_civil(1904, 1, 1) : days_from_civil(1899, 12, 30);
    civil_from_days(epoch + day, out.year, out.month, out.day);
    out.hour = static_cast<int>(ms / 3600000);
    out.minute = static_cast<int>(ms / 60000 % 60);
    out.second = static_cast<int>(ms / 1000 % 60);
    out.microsecond = static_cast<int>(ms % 1000) * 1000;
    return out.year >= 1 && out.year <= 9999;
}

bool date_time_from_iso(std::string_view text, DateTime& out) {
    DateTime v;
    auto digits = [&](std::size_t pos, std::size_t n, int& value) {
        if (pos + n > text.size()) return false;
        value = 0;
        for (std::size_t i = pos; i < pos + n; ++i) {
            if (text[i] < '0' || text[i] > '9') return false;
            value = value * 10 + (text[i] - '0');
        }
        return true;
    };
    std::size_t i = 0;
    bool has_date = text.size() >= 10 && text[4] == '-' && text[7] == '-';
    if (has_date) {
        if (!digits(0, 4, v.year) || !digits(5, 2, v.month) || !digits(8, 2, v.day)) return false;
        i = 10;
        if (i < text.size() && (text[i] == 'T' || text[i] == ' ')) ++i;
    }
    // A bare time leaves year, month and day at DateTime's defaults, which then go through the
    // range check below as well.
    if (i < text.size() && i + 5 <= text.size() && text[i + 2] == ':') {
        if (!digits(i, 2, v.hour) || !digits(i + 3, 2, v.minute)) return false;
        i += 5;
        if (i < text.size() && text[i] == ':') {
            if (!digits(i + 1, 2, v.second)) return false;
            i += 3;
            if (i < text.size() && (text[i] == '.' || text[i] == ',')) {
                ++i;
                // Each digit is worth a tenth of the one before: .25 adds 200000 and 50000
                // microseconds. After six digits scale is 0, so further ones are consumed but add
                // nothing.
                int scale = 100000;
                while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
                    v.microsecond += (text[i] - '0') * scale;
                    scale /= 10;
                    ++i;
                }
            }
        }
    } else if (!has_date) {
        return false;
    }
    // A trailing zone designator (Z, +08:00) is accepted and left out.
    if (i < text.size() && !(text[i] == 'Z' || text[i] == '+' || text[i] == '-')) return false;
    if (v.month < 1 || v.month > 12 || v.day < 1 || v.day > 31 || v.hour > 23 || v.minute > 59 ||
        v.second > 60)
        return false;
    // Written only on success, so a failed call leaves out as it was.
    out = v;
    return true;
}

}  // namespace vantorix::xlsx::detail
