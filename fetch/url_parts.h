// Splitting a web address into its parts by the generic URL syntax.
#pragma once

#include <string>

namespace vantorix::fetch {

// The parts of an address, each exactly as written: nothing is decoded.
struct UrlParts {
    std::string scheme;     // before the first ":", when that is a valid scheme name
    std::string authority;  // after "//", up to the first "/", "?" or "#"
    std::string path;       // up to the first ";" of its last segment
    std::string params;     // after that ";", without it
    std::string query;      // after the first "?", without it
    std::string fragment;   // after the first "#", without it
};

// Splits `url`. Throws vantorix::Error when the authority holds an unmatched
// "[" or "]" (a broken IPv6 literal).
UrlParts split_url(const std::string& url);

// The host a request to `url` goes to, as one key: "scheme://host:port" in
// lower case, without user information, with the scheme's own port (80,
// 443) when none is written. Empty when `url` cannot be split.
std::string host_key(const std::string& url);

}  // namespace vantorix::fetch
