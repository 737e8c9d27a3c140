/*
 * Works out the proxies for http and https targets, from environment variables first and from the
 * registry only when those give nothing. Failures are logged at debug level and lead to no proxy
 * being used from the source that failed. Entries keep the whole address for the session, while
 * the log functions strip the user information from it.
 */
#include "fetch/proxy_config.h"

#include <cstdlib>

#include "core/error.h"
#include "core/log.h"
#include "core/text.h"

namespace vantorix::fetch {

namespace {

std::string read_env(const char* name) {
    const char* value = std::getenv(name);
    // Unset and empty variables both become an empty string, so callers need one test only.
    return value ? std::string(value) : std::string();
}

void read_registry(ProxyRegistry& registry, ProxyConfig& config) {
    try {
        std::unique_ptr<RegistryKey> key = registry.open_internet_settings();
        // Zero means the proxy is switched off, even if a server is still stored.
        if (key->read_dword("ProxyEnable") == 0) return;
        std::string server = key->read_string("ProxyServer");
        if (server.empty()) return;
        if (server.find("://") == std::string::npos) server = "http://" + server;
        config.entries = {{"http", server}, {"https", server}};
        log::info("检测到系统代理: " + proxy_for_log(server));
    } catch (const Error& e) {
        // Handles Error only; other exceptions go up to get_proxy_config, which returns an empty
        // configuration.
        log::debug(std::string("无法读取Windows代理设置: ") + e.what());
    }
}

}  // namespace

const std::string* ProxyConfig::proxy_for(const std::string& scheme) const {
    for (const auto& entry : entries)
        if (entry.scheme == scheme) return &entry.address;
    return nullptr;
}

ProxyConfig get_proxy_config() {
    std::unique_ptr<ProxyRegistry> registry;
    try {
        registry = system_proxy_registry();
    } catch (...) {
        log::debug("获取代理配置失败: " + describe(std::current_exception()));
        return ProxyConfig{};
    }
    return get_proxy_config(registry.get());
}

ProxyConfig get_proxy_config(ProxyRegistry* registry) {
    try {
        ProxyConfig config;
        for (const char* scheme : {"http", "https"}) {
            std::string lower = std::string(scheme) + "_proxy";
            std::string value = read_env(lower.c_str());
            // An empty lower-case variable counts as unset, so the upper-case name is tried next.
            if (value.empty()) {
                value = read_env(text::ascii_upper(lower).c_str());
            }
            if (value.empty()) continue;
            config.entries.push_back({scheme, value});
            log::info(std::string("检测到环境变量代理: ") + scheme + " -> " + proxy_for_log(value));
        }
        // One variable is enough to skip the registry: with only https_proxy set, http targets get
        // no entry.
        if (config.empty() && registry) read_registry(*registry, config);
        return config;
    } catch (...) {
        log::debug("获取代理配置失败: " + describe(std::current_exception()));
        return ProxyConfig{};
    }
}

std::string proxy_for_log(const std::string& address) {
    size_t separator = address.find("://");
    size_t start = separator == std::string::npos ? 0 : separator + 3;
    // The user information ends at the last "@" of the address. A "/" before
    // it is taken as part of a password written without escapes, so that
    // such a password is hidden too.
    size_t at = address.rfind('@');
    if (at == std::string::npos || at < start) return address;
    return address.substr(0, start) + address.substr(at + 1);
}

std::string format_proxies(const ProxyConfig& config) {
    std::string out = "{";
    for (size_t i = 0; i < config.entries.size(); ++i) {
        if (i) out += ", ";
        out += "'" + config.entries[i].scheme + "': '" + proxy_for_log(config.entries[i].address) +
               "'";
    }
    return out + "}";
}

}  // namespace vantorix::fetch
