// Escaping and unescaping of XML text and the _xHHHH_ code escapes of
// spreadsheet strings.
#pragma once

#include <string>
#include <string_view>

namespace vantorix::xlsx::detail {

// Appends `raw` (XML character data or an attribute value, still escaped)
// to `out` with entity and character references resolved. Throws
// vantorix::Error for an unknown entity.
void append_unescaped(std::string_view raw, std::string& out);
std::string unescaped(std::string_view raw);

// Resolves _xHHHH_ escapes (a UTF-16 code unit written as four hex digits) in
// a cell or shared string text.
std::string decode_code_escapes(std::string_view text);

// Escapes `text` for use as character data or as a double-quoted attribute
// value. Characters XML cannot carry (control characters) become _xHHHH_
// escapes, and a literal "_xHHHH_" is protected as "_x005F_xHHHH_" so it
// reads back unchanged.
std::string escape_cell_text(std::string_view text);
// Escapes `text` for a double-quoted attribute value.
std::string escape_attribute(std::string_view text);

// The shortest decimal form of `value` that reads back to the same double
// ("75", "14.285714285714286").
std::string format_number(double value);
// Reads a decimal number, independent of the locale; false when `text` is not
// one in full.
bool parse_number(std::string_view text, double& value);
bool parse_int(std::string_view text, long long& value);

}  // namespace vantorix::xlsx::detail
