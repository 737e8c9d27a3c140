/*
 * Builds, compares and prints the tagged value of a cell. Each factory starts from a default
 * CellValue, sets kind and fills the one member that kind uses, so the other members keep their
 * defaults. Error codes and formulas share the text member with plain text, which leaves kind as
 * the only thing that tells them apart.
 */
#include "xlsx/cell_value.h"

#include <cstdio>
#include <utility>

namespace vantorix::xlsx {

bool DateTime::operator==(const DateTime& o) const {
    return year == o.year && month == o.month && day == o.day && hour == o.hour &&
           minute == o.minute && second == o.second && microsecond == o.microsecond;
}

std::string DateTime::to_string() const {
    char buf[48];
    // Two values that differ only in microsecond print alike, though operator== tells them apart.
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", year, month, day, hour, minute,
                  second);
    return buf;
}

CellValue CellValue::of_text(std::string text) {
    CellValue v;
    v.kind = Kind::text;
    v.text = std::move(text);
    return v;
}

CellValue CellValue::of_number(double number) {
    CellValue v;
    v.kind = Kind::number;
    v.number = number;
    return v;
}

CellValue CellValue::of_boolean(bool value) {
    CellValue v;
    v.kind = Kind::boolean;
    v.boolean = value;
    return v;
}

CellValue CellValue::of_date_time(const DateTime& value) {
    CellValue v;
    v.kind = Kind::date_time;
    v.date_time = value;
    return v;
}

CellValue CellValue::of_error(std::string code) {
    CellValue v;
    v.kind = Kind::error;
    v.text = std::move(code);
    return v;
}

CellValue CellValue::of_formula(std::string formula) {
    CellValue v;
    v.kind = Kind::formula;
    v.text = std::move(formula);
    return v;
}

bool CellValue::operator==(const CellValue& o) const {
    // Comparing kind first keeps the text "#N/A" unequal to the error "#N/A". Numbers are then
    // compared exactly, so a NaN differs even from itself.
    if (kind != o.kind) return false;
    switch (kind) {
        case Kind::empty:
            return true;
        case Kind::text:
        case Kind::error:
        case Kind::formula:
            return text == o.text;
        case Kind::number:
            return number == o.number;
        case Kind::boolean:
            return boolean == o.boolean;
        case Kind::date_time:
            return date_time == o.date_time;
    }
    return false;
}

}  // namespace vantorix::xlsx
