// Which proxy each request goes through, as the user's environment names it.
#pragma once

#include <string>
#include <vector>

#include "fetch/proxy_registry.h"

namespace vantorix::fetch {

struct ProxyEntry {
    std::string scheme;   // "http" or "https": the scheme of the targets it serves
    std::string address;  // the proxy's address, whole (user information included)
};

// At most two entries, http before https. Empty: no proxy is named.
struct ProxyConfig {
    std::vector<ProxyEntry> entries;

    bool empty() const { return entries.empty(); }
    // The proxy for targets of `scheme` (lower case), or nullptr when none is named.
    const std::string* proxy_for(const std::string& scheme) const;
};

// Reads http_proxy / HTTP_PROXY, then https_proxy / HTTPS_PROXY and, on
// Windows when neither named a proxy, the user's Internet Settings. Never
// fails; logs what it found.
ProxyConfig get_proxy_config();

// The same with the registry step read from `registry`; nullptr skips it.
ProxyConfig get_proxy_config(ProxyRegistry* registry);

// `address` without its user information (user name, password and "@"),
// for log lines.
std::string proxy_for_log(const std::string& address);

// The configuration as logged: {'http': 'http://host:port', 'https': ...},
// addresses without their user information.
std::string format_proxies(const ProxyConfig& config);

}  // namespace vantorix::fetch
