/*
 * Converts between column letters, column numbers and A1 references, with rows and columns counted
 * from 1. Letters are read as base-26 digits from A = 1 to Z = 26, with no zero digit. The
 * functions that build or parse a whole reference leave the column limit to the two column
 * conversions and check the row limit themselves. Bad input throws, except in reference_column,
 * which answers 0.
 */
#include "xlsx/column.h"

#include "core/error.h"

namespace vantorix::xlsx {

std::string column_letters(int column) {
    if (column < 1 || column > MAX_COLUMN) throw Error("列号超出范围: " + std::to_string(column));
    std::string letters;
    while (column > 0) {
        // Taking 1 off first makes up for the missing zero digit. For 28, rest is 27 % 26 = 1,
        // giving B, and column becomes 1; then rest is 0, which puts A in front, and the loop ends
        // with AB.
        int rest = (column - 1) % 26;
        letters.insert(letters.begin(), static_cast<char>('A' + rest));
        column = (column - 1) / 26;
    }
    return letters;
}

int column_number(const std::string& letters) {
    if (letters.empty()) throw Error("列名为空");
    long long number = 0;
    for (char c : letters) {
        char upper = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
        if (upper < 'A' || upper > 'Z') throw Error("无效的列名: " + letters);
        number = number * 26 + (upper - 'A' + 1);
        // Checking after each letter stops a long name before number can overflow.
        if (number > MAX_COLUMN) throw Error("列名超出范围 (最大为 XFD): " + letters);
    }
    return static_cast<int>(number);
}

int reference_column(std::string_view reference) {
    std::size_t i = 0;
    if (i < reference.size() && reference[i] == '$') ++i;
    int column = 0;
    std::size_t begin = i;
    // A fourth letter is read only so that a run longer than three can be noticed and refused
    // below.
    for (; i < reference.size() && i - begin < 4; ++i) {
        char c = reference[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c < 'A' || c > 'Z') break;
        column = column * 26 + (c - 'A' + 1);
    }
    if (i == begin || i - begin > 3 || column > MAX_COLUMN) return 0;
    return column;
}

std::string cell_reference(int row, int column) {
    if (row < 1 || row > MAX_ROW) throw Error("行号超出范围: " + std::to_string(row));
    return column_letters(column) + std::to_string(row);
}

CellPosition parse_cell_reference(const std::string& reference) {
    std::size_t i = 0;
    auto fail = [&]() -> CellPosition { throw Error("无效的单元格引用: " + reference); };
    if (i < reference.size() && reference[i] == '$') ++i;
    std::size_t letters_begin = i;
    while (i < reference.size() && ((reference[i] >= 'A' && reference[i] <= 'Z') ||
                                    (reference[i] >= 'a' && reference[i] <= 'z')))
        ++i;
    if (i == letters_begin || i - letters_begin > 3) return fail();
    std::string letters = reference.substr(letters_begin, i - letters_begin);
    if (i < reference.size() && reference[i] == '$') ++i;
    std::size_t digits_begin = i;
    long long row = 0;
    while (i < reference.size() && reference[i] >= '0' && reference[i] <= '9') {
        row = row * 10 + (reference[i] - '0');
        if (row > MAX_ROW) return fail();
        ++i;
    }
    // Leftover text, as in B2:C3, and a leading zero, as in B02, are refused here.
    if (i == digits_begin || i != reference.size() || row < 1 || reference[digits_begin] == '0')
        return fail();
    int column = 0;
    try {
        // Three letters can still lie past XFD, as XFE does; that error is replaced by one naming
        // the whole reference.
        column = column_number(letters);
    } catch (const Error&) {
        return fail();
    }
    return {static_cast<int>(row), column};
}

}  // namespace vantorix::xlsx
