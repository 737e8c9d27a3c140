// Small text helpers shared by the job's modules. All texts are UTF-8.
#pragma once

#include <string>
#include <utility>

namespace vantorix::text {

// Removes white space from both ends, white space as Unicode defines it
// (the White_Space property: ASCII blanks and controls 9-13, U+0085, U+00A0,
// U+1680, U+2000-U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
std::string trim(const std::string& s);

// Splits a file name at its last dot: ("orders", ".xlsx"). A last dot with
// only dots before it starts no extension, so ".xlsx" gives (".xlsx", "").
std::pair<std::string, std::string> split_extension(const std::string& name);

// split_extension applied to the last component of `path` (after its last
// "/", and on Windows its last backslash too); the folders stay with the stem:
// "/a/b.c/photo.png" gives ("/a/b.c/photo", ".png"), "/a/.jpg" ("/a/.jpg", "").
std::pair<std::string, std::string> split_path_extension(const std::string& path);

// ASCII-only case folding and affix tests, for protocol and file-name text:
// only the letters A-Z and a-z change case; every other byte stays as it is,
// whatever the locale.
std::string ascii_lower(std::string s);
std::string ascii_upper(std::string s);
bool starts_with(const std::string& s, const std::string& prefix);
bool ends_with(const std::string& s, const std::string& suffix);

// `s` with each ill-formed part of its UTF-8 (a stray continuation byte, a
// sequence cut short, an overlong form, a surrogate, a value past U+10FFFF)
// replaced by `replacement`, one replacement per maximal ill-formed part as
// Unicode recommends: "a\xE4\xB8z" gives "a" + replacement + "z". Well-formed
// text comes back unchanged.
std::string replace_invalid_utf8(const std::string& s, const std::string& replacement);

// The current local time formatted with strftime's `format`.
std::string local_time(const char* format);

// The shortest decimal form that reads back to the same double, with at
// least one digit after the point: 19.0, 14.285714285714286, 0.1. Very large
// or small magnitudes use an exponent (1e+16, 1e-05).
std::string format_double(double value);

}  // namespace vantorix::text
