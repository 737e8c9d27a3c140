/*
 * Trims, splits, repairs and formats texts. trim walks code points through decode_at, a lenient
 * decoder that only has to recognise white space; replace_invalid_utf8 uses the strict
 * utf8_sequence, which also measures how much to replace. split_path_extension cuts off the
 * folders and leaves the dot rules to split_extension. The functions keep no state of their own
 * between calls.
 */
#include "core/text.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ctime>

namespace vantorix::text {

namespace {

bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Decodes the code point starting at s[i]; sets len. Invalid bytes decode
// as themselves with length 1 (never white space above 0x7F).
char32_t decode_at(const std::string& s, size_t i, size_t& len) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
        len = 1;
        return b;
    }
    int extra = (b >= 0xF0) ? 3 : (b >= 0xE0) ? 2 : (b >= 0xC0) ? 1 : -1;
    // A stray continuation byte, or a sequence running past the end, is taken as one byte of
    // U+FFFD, which is no white space, so trim keeps it.
    if (extra < 0 || i + static_cast<size_t>(extra) >= s.size()) {
        len = 1;
        return 0xFFFD;
    }
    // The mask leaves the lead byte's payload: 0x1F, 0x0F or 0x07 for one, two or three further
    // bytes. E3 80 80 starts as 3, and two shifts by 6 make it U+3000.
    char32_t c = b & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) {
        auto cb = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
        if ((cb & 0xC0) != 0x80) {
            len = 1;
            return 0xFFFD;
        }
        c = (c << 6) | (cb & 0x3F);
    }
    len = static_cast<size_t>(extra) + 1;
    return c;
}

// The length of the well-formed UTF-8 sequence at s[i], or 0 when there is
// none; `bad` is then the length of its maximal ill-formed part (at least 1).
size_t utf8_sequence(const std::string& s, size_t i, size_t& bad) {
    auto byte = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
    const unsigned char b = byte(0);
    bad = 1;
    if (b < 0x80) return 1;
    size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // the range of the second byte
    // C0 and C1 could only start overlong forms and F5 upward would pass U+10FFFF, so they fall to
    // the last branch with stray continuation bytes.
    if (b >= 0xC2 && b <= 0xDF) {
        need = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
        need = 2;
        if (b == 0xE0) lo = 0xA0;  // no overlong forms
        if (b == 0xED) hi = 0x9F;  // no surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
        need = 3;
        if (b == 0xF0) lo = 0x90;
        if (b == 0xF4) hi = 0x8F;  // nothing past U+10FFFF
    } else {
        return 0;
    }
    for (size_t k = 1; k <= need; ++k) {
        if (i + k >= s.size()) return 0;
        const unsigned char c = byte(k);
        const bool fits = k == 1 ? (c >= lo && c <= hi) : (c >= 0x80 && c <= 0xBF);
        if (!fits) return 0;
        // The bytes accepted so far form the ill-formed part if the next one fails: for E4 B8 'z',
        // bad is 2 and z is read afresh.
        bad = k + 1;
    }
    return need + 1;
}

}  // namespace

std::string replace_invalid_utf8(const std::string& s, const std::string& replacement) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        size_t bad = 1;
        const size_t len = utf8_sequence(s, i, bad);
        if (len) {
            out.append(s, i, len);
            i += len;
        } else {
            out += replacement;
            i += bad;
        }
    }
    return out;
}

std::string trim(const std::string& s) {
    size_t begin = 0;
    while (begin < s.size()) {
        size_t len = 1;
        if (!is_unicode_space(decode_at(s, begin, len))) break;
        begin += len;
    }
    // Moves past each non-space code point, so inner blanks stay: " a b " gives begin 1 and end 4.
    // For all-blank text it stays at begin and the result is empty.
    size_t end = begin;  // one past the last non-space code point
    for (size_t i = begin; i < s.size();) {
        size_t len = 1;
        char32_t c = decode_at(s, i, len);
        i += len;
        if (!is_unicode_space(c)) end = i;
    }
    return s.substr(begin, end - begin);
}

std::pair<std::string, std::string> split_extension(const std::string& name) {
    size_t dot = name.rfind('.');
    if (dot == std::string::npos) return {name, ""};
    size_t first_other = name.find_first_not_of('.');
    // For ".xlsx" the first other character is at 1, past the dot at 0; "a." still splits into "a"
    // and ".".
    if (first_other == std::string::npos || first_other > dot) return {name, ""};
    return {name.substr(0, dot), name.substr(dot)};
}

std::pair<std::string, std::string> split_path_extension(const std::string& path) {
#ifdef _WIN32
    size_t separator = path.find_last_of("/\\");
#else
    size_t separator = path.find_last_of('/');
#endif
    size_t name_start = separator == std::string::npos ? 0 : separator + 1;
    auto [stem, extension] = split_extension(path.substr(name_start));
    return {path.substr(0, name_start) + stem, extension};
}

std::string ascii_lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

std::string ascii_upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

bool starts_with(const std::string& s, const std::string& prefix) {
    return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

bool ends_with(const std::string& s, const std::string& suffix) {
    // The size test must come first, as the subtraction would wrap for a suffix longer than s.
    return s.size() >= suffix.size() &&
           s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string local_time(const char* format) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &now);
#else
    localtime_r(&now, &local);
#endif
    char buf[64];
    // strftime returns 0 when the text and its ending zero do not fit in buf, which gives an empty
    // string.
    size_t n = std::strftime(buf, sizeof buf, format, &local);
    return std::string(buf, n);
}

std::string format_double(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    // Shortest round-trip digits in scientific form: d.ddde[+-]xx
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string sci(buf, res.ptr);
    size_t e = sci.find('e');
    int exponent = std::atoi(sci.c_str() + e + 1);
    std::string mantissa = sci.substr(0, e);
    bool negative = !mantissa.empty() && mantissa[0] == '-';
    // The sign is set aside so that positions count digits only; it returns at the end, so
    // negative zero gives "-0.0".
    if (negative) mantissa.erase(0, 1);
    std::string digits;
    for (char c : mantissa)
        if (c != '.') digits += c;

    std::string out;
    if (exponent >= 16 || exponent < -4) {
        out = digits.substr(0, 1);
        if (digits.size() > 1) out += "." + digits.substr(1);
        char ebuf[16];
        std::snprintf(ebuf, sizeof ebuf, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
        out += ebuf;
    } else if (exponent >= 0) {
        // The point falls after exponent + 1 digits: 14.25 has digits 1425 and exponent 1; 1900
        // has digits 19 and exponent 3, so two zeros and ".0" follow.
        size_t int_len = static_cast<size_t>(exponent) + 1;
        if (digits.size() <= int_len) {
            out = digits + std::string(int_len - digits.size(), '0') + ".0";
        } else {
            out = digits.substr(0, int_len) + "." + digits.substr(int_len);
        }
    } else {
        // For 0.05 the digits are 5 and the exponent -2, so one zero goes between the point and
        // the 5.
        out = "0." + std::string(static_cast<size_t>(-exponent - 1), '0') + digits;
    }
    return negative ? "-" + out : out;
}

}  // namespace vantorix::text
