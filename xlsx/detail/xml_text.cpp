/*
 * Converts strings to and from their escaped XML form, and numbers to and from text without regard
 * to the locale. What escape_cell_text() writes in one pass is read back in two, in this order:
 * append_unescaped() for the references, then decode_code_escapes() for the _xHHHH_ forms. A bad
 * reference throws, a malformed code escape stays as ordinary text, and the number readers return
 * false.
 */
#include "xlsx/detail/xml_text.h"

#include <charconv>
#include <cstdint>

#include "core/error.h"

namespace vantorix::xlsx::detail {

namespace {

// Writes one code point as one to four bytes: 0xE9 becomes 0xC3 0xA9. Callers keep cp at or below
// 0x10FFFF.
void append_utf8(std::uint32_t cp, std::string& out) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The code unit of an escape "_xHHHH_" starting at text[i], or -1.
int code_escape_at(std::string_view text, std::size_t i) {
    // An index at or beyond the end also gives -1, which lets decode_code_escapes() look for a
    // second escape without checking first. "_x000D_" gives 13; the 'x' must be lower case, the
    // digits may be either.
    if (i + 7 > text.size() || text[i] != '_' || text[i + 1] != 'x' || text[i + 6] != '_')
        return -1;
    int v = 0;
    for (std::size_t k = i + 2; k < i + 6; ++k) {
        int h = hex_value(text[k]);
        if (h < 0) return -1;
        v = v * 16 + h;
    }
    return v;
}

// Appends the entity of one of the four characters that markup reserves in
// both text and attribute values; false for any other character.
bool append_reserved(char c, std::string& out) {
    switch (c) {
        case '&':
            out += "&amp;";
            return true;
        case '<':
            out += "&lt;";
            return true;
        case '>':
            out += "&gt;";
            return true;
        case '"':
            out += "&quot;";
            return true;
        default:
            return false;
    }
}

}  // namespace

void append_unescaped(std::string_view raw, std::string& out) {
    std::size_t i = 0;
    while (i < raw.size()) {
        std::size_t amp = raw.find('&', i);
        if (amp == std::string_view::npos) {
            out.append(raw.substr(i));
            return;
        }
        out.append(raw.substr(i, amp - i));
        std::size_t semi = raw.find(';', amp);
        // Bounds how far a stray '&' may look for its ';'. The longest plain form, "&#x10FFFF;",
        // has a distance of 9.
        if (semi == std::string_view::npos || semi - amp > 12)
            throw Error("XML 内容有误: 未结束的实体引用");
        std::string_view name = raw.substr(amp + 1, semi - amp - 1);
        if (name == "amp")
            out += '&';
        else if (name == "lt")
            out += '<';
        else if (name == "gt")
            out += '>';
        else if (name == "quot")
            out += '"';
        else if (name == "apos")
            out += '\'';
        else if (!name.empty() && name[0] == '#') {
            std::uint32_t cp = 0;
            std::from_chars_result r{};
            if (name.size() > 1 && (name[1] == 'x' || name[1] == 'X'))
                r = std::from_chars(name.data() + 2, name.data() + name.size(), cp, 16);
            else
                r = std::from_chars(name.data() + 1, name.data() + name.size(), cp, 10);
            // The pointer test refuses digits followed by anything else, such as "#12a". A number
            // too large for 32 bits is caught through r.ec.
            if (r.ec != std::errc() || r.ptr != name.data() + name.size() || cp > 0x10FFFF ||
                name.size() < 2)
                throw Error("XML 内容有误: 无效的字符引用");
            append_utf8(cp, out);
        } else {
            throw Error("XML 内容有误: 未知的实体 &" + std::string(name) + ";");
        }
        // Goes on behind the ';', so a resolved character is never read as the start of another
        // reference: "&amp;lt;" yields "&lt;".
        i = semi + 1;
    }
}

std::string unescaped(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    append_unescaped(raw, out);
    return out;
}

std::string decode_code_escapes(std::string_view text) {
    // Without "_x" there can be no escape, so most work is saved for ordinary text.
    if (text.find("_x") == std::string_view::npos) return std::string(text);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        int v = code_escape_at(text, i);
        if (v < 0) {
            out += text[i++];
            continue;
        }
        std::uint32_t cp = static_cast<std::uint32_t>(v);
        std::size_t next = i + 7;
        // A surrogate pair written as two escapes.
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            int low = code_escape_at(text, next);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // Each half carries ten bits: _xD83D_ followed by _xDE00_ gives 0x10000 + 0xF400 +
                // 0x200 = 0x1F600, and both escapes, 14 characters, are used up.
                cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<std::uint32_t>(low) - 0xDC00);
                next += 7;
            }
        }
        append_utf8(cp, out);
        // Jumping over the whole escape makes the protected form work: "_x005F_x000D_" gives '_'
        // and then the plain "x000D_", not a carriage return.
        i = next;
    }
    return out;
}

std::string escape_cell_text(std::string_view text) {
    static const char* HEX = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() + 16);
    for (std::size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (append_reserved(text[i], out)) continue;
        switch (c) {
            case '\t':
            case '\n':
                out += static_cast<char>(c);
                break;
            case '\r':
                // XML readers turn a raw carriage return into a line feed, so it has to be written
                // as a reference to survive.
                out += "&#13;";
                break;
            case '_':
                // Only an underscore that would read back as an escape is protected; names like
                // "a_b" stay as they are.
                if (code_escape_at(text, i) >= 0)
                    out += "_x005F_";
                else
                    out += '_';
                break;
            default:
                // Byte 0x0B becomes "_x000B_". Bytes from 0x80 up are parts of UTF-8 sequences and
                // pass through unchanged.
                if (c < 0x20 || c == 0x7F) {
                    out += "_x00";
                    out += HEX[c >> 4];
                    out += HEX[c & 15];
                    out += '_';
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out;
}

std::string escape_attribute(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (append_reserved(c, out)) continue;
        // XML readers replace raw line breaks and tabs in attribute values with spaces, so these
        // three are written as references.
        switch (c) {
            case '\n':
                out += "&#10;";
                break;
            case '\r':
                out += "&#13;";
                break;
            case '\t':
                out += "&#9;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string format_number(double value) {
    char buf[64];
    // The shortest form of a double needs at most 24 characters, so the buffer cannot run out and
    // r.ec is not tested.
    auto r = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, r.ptr);
}

bool parse_number(std::string_view text, double& value) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    // from_chars does not accept a leading plus sign, so it is removed first.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return false;
    auto r = std::from_chars(text.data(), text.data() + text.size(), value);
    // "12abc" is refused because parsing stops early, yet `value` may already hold 12; callers
    // should use it only after true.
    return r.ec == std::errc() && r.ptr == text.data() + text.size();
}

// Stricter than parse_number(): spaces or a plus sign make it fail, as does a number outside the
// range of long long.
bool parse_int(std::string_view text, long long& value) {
    if (text.empty()) return false;
    auto r = std::from_chars(text.data(), text.data() + text.size(), value);
    return r.ec == std::errc() && r.ptr == text.data() + text.size();
}

}  // namespace vantorix::xlsx::detail
