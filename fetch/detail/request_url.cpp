/*
 * Escapes the part of an address after its authority, and reads its scheme.
 */
#include "fetch/detail/request_url.h"

#include <cctype>
#include <cstring>

namespace vantorix::fetch::detail {

namespace {

bool needs_escape(unsigned char c) {
    // '%' is not listed, so an existing "%20" is not escaped twice. Zero is caught by the first
    // test, before strchr could match its terminator.
    return c <= 0x20 || c >= 0x7F || std::strchr("\"<>\\^`{|}", c) != nullptr;
}

}  // namespace

std::string request_url(const std::string& url) {
    size_t start = 0;
    size_t separator = url.find("://");
    if (separator != std::string::npos) {
        start = url.find_first_of("/?#", separator + 3);
        if (start == std::string::npos) return url;
    }
    static const char hex[] = "0123456789ABCDEF";
    std::string out = url.substr(0, start);
    for (size_t i = start; i < url.size(); ++i) {
        auto c = static_cast<unsigned char>(url[i]);
        if (needs_escape(c)) {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xF];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string scheme_of(const std::string& url) {
    size_t colon = url.find(':');
    if (colon == std::string::npos || colon == 0) return std::string();
    std::string scheme;
    for (size_t i = 0; i < colon; ++i) {
        auto c = static_cast<unsigned char>(url[i]);
        // "a/b:c" has no scheme, since the slash comes before the colon.
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return std::string();
        scheme += static_cast<char>(std::tolower(c));
    }
    return scheme;
}

}  // namespace vantorix::fetch::detail
