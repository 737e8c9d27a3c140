// What one cell holds, as read from a workbook.
#pragma once

#include <string>

namespace vantorix::xlsx {

// A calendar date and wall-clock time, without a time zone.
struct DateTime {
    int year = 1899;
    int month = 12;
    int day = 30;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int microsecond = 0;

    bool operator==(const DateTime& o) const;
    bool operator!=(const DateTime& o) const { return !(*this == o); }
    // "2024-01-31 08:30:00" (the microseconds are left out).
    std::string to_string() const;
};

// The value of a cell. `kind` says which member is meaningful:
// - empty:     no value (no cell, or a cell that holds only a style);
// - text:      `text` (may be the empty text: a cell holding "" is text);
// - number:    `number`;
// - boolean:   `boolean`;
// - date_time: `date_time`, from a number under a date format or an ISO date;
// - error:     `text` holds the error code, such as "#N/A";
// - formula:   `text` holds "=" followed by the formula, as the cell's own
//              formula (shared formulas are given for each cell they cover).
struct CellValue {
    enum class Kind { empty, text, number, boolean, date_time, error, formula };

    Kind kind = Kind::empty;
    std::string text;
    double number = 0.0;
    bool boolean = false;
    DateTime date_time;

    static CellValue of_text(std::string text);
    static CellValue of_number(double number);
    static CellValue of_boolean(bool value);
    static CellValue of_date_time(const DateTime& value);
    static CellValue of_error(std::string code);
    static CellValue of_formula(std::string formula);  // formula begins with "="

    bool is_empty() const { return kind == Kind::empty; }
    bool is_text() const { return kind == Kind::text; }
    bool is_formula() const { return kind == Kind::formula; }

    bool operator==(const CellValue& o) const;
    bool operator!=(const CellValue& o) const { return !(*this == o); }
};

}  // namespace vantorix::xlsx
