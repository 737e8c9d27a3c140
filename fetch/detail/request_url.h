// Making an address as written in a workbook fit to send.
#pragma once

#include <string>

namespace vantorix::fetch::detail {

// `url` with every byte after the authority that may not appear in a request
// target (spaces, controls, non-ASCII, " < > \ ^ ` { | }) percent-encoded;
// existing escapes and everything else stay as written.
std::string request_url(const std::string& url);

// The lower-cased scheme of `url`, or empty when it has none.
std::string scheme_of(const std::string& url);

}  // namespace vantorix::fetch::detail
