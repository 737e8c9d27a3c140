// Which cell styles show numbers as dates, and how serial numbers become
// dates and times.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "xlsx/cell_value.h"

namespace vantorix::xlsx::detail {

// Whether the number format `code` shows a date or a time.
bool is_date_format_code(std::string_view code);
// Whether the built-in number format `id` shows a date or a time (including
// the East Asian built-in date formats).
bool is_builtin_date_format(int id);

// The date flags of a workbook's cell formats (cellXfs), by style index.
class DateStyles {
  public:
    // Reads styles.xml; empty bytes give no date styles.
    void load(const std::string& bytes, const std::string& part);
    bool is_date(long long style_index) const {
        return style_index >= 0 && static_cast<std::size_t>(style_index) < date_.size() &&
               date_[static_cast<std::size_t>(style_index)];
    }

  private:
    std::vector<bool> date_;
};

// The date and time of serial number `serial` in the 1900 or 1904 date
// system; false when it lies outside years 1..9999.
bool date_time_from_serial(double serial, bool date1904, DateTime& out);
// An ISO 8601 date, time or date-time ("2024-01-31T08:30:00Z"); false when
// `text` is none.
bool date_time_from_iso(std::string_view text, DateTime& out);

}  // namespace vantorix::xlsx::detail
