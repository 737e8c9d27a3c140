/*
 * Cuts an address into parts by peeling pieces off a shrinking remainder, and builds from those
 * parts a key for comparing hosts. The order of the cuts decides which delimiters count, so they
 * cannot be swapped freely.
 */
#include "fetch/url_parts.h"

#include <cctype>

#include "core/error.h"
#include "core/text.h"

namespace vantorix::fetch {

namespace {

// A scheme name: a letter, then letters, digits, "+", "-" or ".".
bool is_scheme_name(const std::string& text) {
    if (text.empty() || !std::isalpha(static_cast<unsigned char>(text[0]))) return false;
    for (char c : text) {
        auto u = static_cast<unsigned char>(c);
        if (!std::isalnum(u) && c != '+' && c != '-' && c != '.') return false;
    }
    return true;
}

}  // namespace

UrlParts split_url(const std::string& url) {
    UrlParts parts;
    std::string rest = url;

    size_t colon = rest.find(':');
    // In "a/b:c" the text before the colon is no scheme name, so all of it stays in the path.
    if (colon != std::string::npos && is_scheme_name(rest.substr(0, colon))) {
        parts.scheme = rest.substr(0, colon);
        rest = rest.substr(colon + 1);
    }

    if (text::starts_with(rest, "//")) {
        size_t end = rest.find_first_of("/?#", 2);
        if (end == std::string::npos) end = rest.size();
        parts.authority = rest.substr(2, end - 2);
        rest = rest.substr(end);
        bool open = parts.authority.find('[') != std::string::npos;
        bool close = parts.authority.find(']') != std::string::npos;
        if (open != close) throw Error("Invalid IPv6 URL: " + url);
    }

    // The fragment goes first, so a "?" behind "#" belongs to it: "p#x?y" has no query.
    size_t hash = rest.find('#');
    if (hash != std::string::npos) {
        parts.fragment = rest.substr(hash + 1);
        rest = rest.substr(0, hash);
    }
    size_t question = rest.find('?');
    if (question != std::string::npos) {
        parts.query = rest.substr(question + 1);
        rest = rest.substr(0, question);
    }

    size_t last_slash = rest.rfind('/');
    // Searching from the last slash leaves earlier semicolons in the path: "/a;b/c;d" gives path
    // "/a;b/c" and params "d".
    size_t semicolon = rest.find(';', last_slash == std::string::npos ? 0 : last_slash);
    if (semicolon != std::string::npos) {
        parts.params = rest.substr(semicolon + 1);
        rest = rest.substr(0, semicolon);
    }
    parts.path = rest;
    return parts;
}

std::string host_key(const std::string& url) {
    UrlParts parts;
    try {
        parts = split_url(url);
    } catch (const Error&) {
        return std::string();
    }
    const std::string scheme = text::ascii_lower(parts.scheme);
    std::string host = parts.authority;
    // The last "@" ends the user information, so an earlier one counts as part of it.
    const size_t at = host.rfind('@');
    if (at != std::string::npos) host.erase(0, at + 1);
    host = text::ascii_lower(host);
    // A port follows the last ":" unless that lies inside an IPv6 literal.
    const size_t colon = host.rfind(':');
    // In "[::1]" the last colon lies before the bracket, so no port is cut off; in "[::1]:81" it
    // lies after, giving "81".
    const size_t bracket = host.rfind(']');
    std::string port;
    if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket)) {
        port = host.substr(colon + 1);
        host.erase(colon);
    }
    if (port.empty()) port = scheme == "https" ? "443" : scheme == "http" ? "80" : "";
    return scheme + "://" + host + ":" + port;
}

}  // namespace vantorix::fetch
