// Moves the relative references of a formula, as a shared formula reads in
// each cell it covers.
#pragma once

#include <string>

namespace vantorix::xlsx::detail {

// `formula` (without "=") as written in a cell `rows` rows below and
// `columns` columns right of the cell it was written for: relative cell,
// column and row references move, absolute ($) parts and text in quotes stay.
// A reference moved off the sheet becomes #REF!.
std::string shift_formula(const std::string& formula, int rows, int columns);

}  // namespace vantorix::xlsx::detail
