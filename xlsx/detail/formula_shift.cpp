/*
 * Rewrites a formula's relative references for another cell in one pass from left to right. At
 * each position shift_formula copies quoted text and bracketed parts unchanged, tries a cell, a
 * whole-column and a whole-row reference in that order, and otherwise copies a name, a number or a
 * single character. The read functions parse one part of a reference; the write functions shift
 * and print it, raising a flag when it leaves the sheet. The ends of a range such as A1:B2 are
 * handled as two separate cells, with the colon copied between them.
 */
#include "xlsx/detail/formula_shift.h"

#include <cctype>

#include "xlsx/column.h"

namespace vantorix::xlsx::detail {

namespace {

bool is_letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
// Characters that may belong to a name, so a reference cannot start or end
// next to them.
bool is_name_char(char c) {
    // Bytes from 0x80 up count as name characters, so a name with non-ASCII letters in UTF-8 is
    // not cut in the middle.
    return is_letter(c) || is_digit(c) || c == '_' || c == '.' || c == '\\' ||
           static_cast<unsigned char>(c) >= 0x80;
}

struct Part {
    bool absolute = false;
    int value = 0;  // column number or row number
};

// Reads "[$]LETTERS" at i.
bool read_column(const std::string& f, std::size_t& i, Part& out) {
    // Reading runs on a copy of the position; i and out change only on success, so a failed
    // attempt leaves the caller's position where it was.
    std::size_t j = i;
    bool absolute = j < f.size() && f[j] == '$';
    if (absolute) ++j;
    std::size_t start = j;
    while (j < f.size() && is_letter(f[j]) && j - start < 4) ++j;
    // The loop takes up to four letters, so a longer word shows up here as more than three.
    if (j == start || j - start > 3) return false;
    int col = 0;
    for (std::size_t k = start; k < j; ++k)
        col = col * 26 + (std::toupper(static_cast<unsigned char>(f[k])) - 'A' + 1);
    if (col > MAX_COLUMN) return false;
    out = {absolute, col};
    i = j;
    return true;
}

// Reads "[$]DIGITS" at i.
bool read_row(const std::string& f, std::size_t& i, Part& out) {
    std::size_t j = i;
    bool absolute = j < f.size() && f[j] == '$';
    if (absolute) ++j;
    std::size_t start = j;
    long long row = 0;
    while (j < f.size() && is_digit(f[j]) && j - start < 8) row = row * 10 + (f[j++] - '0');
    // At most eight digits are taken, which keeps row far from overflow. A longer run either
    // exceeds MAX_ROW or leaves a digit behind, which the caller's name-character check refuses.
    if (j == start || row < 1 || row > MAX_ROW) return false;
    out = {absolute, static_cast<int>(row)};
    i = j;
    return true;
}

std::string write_column(const Part& p, int shift, bool& off) {
    int v = p.absolute ? p.value : p.value + shift;
    if (v < 1 || v > MAX_COLUMN) {
        // The flag is set here but not cleared on success, so one flag can gather the outcome of
        // both halves of a reference.
        off = true;
        return {};
    }
    return (p.absolute ? "$" : "") + column_letters(v);
}

std::string write_row(const Part& p, int shift, bool& off) {
    int v = p.absolute ? p.value : p.value + shift;
    if (v < 1 || v > MAX_ROW) {
        off = true;
        return {};
    }
    return (p.absolute ? "$" : "") + std::to_string(v);
}

}  // namespace

std::string shift_formula(const std::string& f, int rows, int columns) {
    std::string out;
    out.reserve(f.size() + 8);
    std::size_t i = 0;
    while (i < f.size()) {
        char c = f[i];
        if (c == '"' || c == '\'') {
            // A text literal or a quoted sheet name, with doubled quotes inside.
            std::size_t j = i + 1;
            while (j < f.size()) {
                if (f[j] == c) {
                    if (j + 1 < f.size() && f[j + 1] == c) {
                        j += 2;
                        continue;
                    }
                    break;
                }
                ++j;
            }
            // Without a closing quote, j is at the end of the text; append then copies just what
            // is left, and the outer loop ends.
            out.append(f, i, j + 1 - i);
            i = j + 1;
            continue;
        }
        if (c == '[') {
            // Structured or external-book references stay as they are.
            std::size_t depth = 0, j = i;
            for (; j < f.size(); ++j) {
                // Counting depth carries the copy past inner brackets, so the bracketed part of
                // Table1[[#All],[Qty]] is taken as one piece.
                if (f[j] == '[')
                    ++depth;
                else if (f[j] == ']' && --depth == 0)
                    break;
            }
            out.append(f, i, j + 1 - i);
            i = j + 1;
            continue;
        }
        bool boundary = i == 0 || !is_name_char(f[i - 1]);
        if (boundary && (c == '$' || is_letter(c) || is_digit(c))) {
            std::size_t j = i;
            Part col, row, col2, row2;
            bool off = false;
            // Cell reference: [$]A[$]1
            std::size_t k = j;
            // A following "(" means a function such as LOG10 and a following "!" a sheet such as
            // Q1; both read like cells but must stay as they are.
            if (read_column(f, k, col) && read_row(f, k, row) &&
                (k >= f.size() || (!is_name_char(f[k]) && f[k] != '(' && f[k] != '!'))) {
                // Moved 2 rows down and 1 column right, $A1 becomes $A3 and B$2 becomes C$2. A1
                // moved one column left would be column 0, so the whole reference turns into
                // #REF!.
                std::string text = write_column(col, columns, off) + write_row(row, rows, off);
                out += off ? "#REF!" : text;
                i = k;
                continue;
            }
            // Whole columns: [$]A:[$]B
            k = j;
            if (read_column(f, k, col) && k < f.size() && f[k] == ':') {
                std::size_t m = k + 1;
                if (read_column(f, m, col2) && (m >= f.size() || !is_name_char(f[m]))) {
                    std::string text =
                        write_column(col, columns, off) + ":" + write_column(col2, columns, off);
                    out += off ? "#REF!" : text;
                    i = m;
                    continue;
                }
            }
            // Whole rows: [$]1:[$]2
            k = j;
            // A plain number such as 10 also passes read_row; only the colon and a second row make
            // it a reference.
            if (read_row(f, k, row) && k < f.size() && f[k] == ':') {
                std::size_t m = k + 1;
                if (read_row(f, m, row2) && (m >= f.size() || !is_name_char(f[m]))) {
                    std::string text = write_row(row, rows, off) + ":" + write_row(row2, rows, off);
                    out += off ? "#REF!" : text;
                    i = m;
                    continue;
                }
            }
            // Any other name or number: copy it whole.
            k = i;
            while (k < f.size() && (is_name_char(f[k]) || f[k] == '$')) ++k;
            if (k == i) k = i + 1;
            out.append(f, i, k - i);
            i = k;
            continue;
        }
        out += c;
        ++i;
    }
    return out;
}

}  // namespace vantorix::xlsx::detail
