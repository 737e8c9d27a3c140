#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <new>
#include <optional>

#include "core/error.h"
#include "fetch/proxy_config.h"
#include "tests/fetch/fetch_fixture.h"

namespace fetch = vantorix::fetch;
namespace vt = vantorix::testing;
using fetch::ProxyConfig;
using fetch::ProxyEntry;
using vantorix::log::Level;

namespace {

// Internet Settings held in memory; counts how often they were opened.
struct FakeRegistry : fetch::ProxyRegistry {
    std::optional<std::uint32_t> proxy_enable;
    std::optional<std::string> proxy_server;
    bool key_missing = false;
    bool throw_other = false;  // fails with something that is no registry failure
    int opened = 0;
    int closed = 0;

    struct Key : fetch::RegistryKey {
        FakeRegistry& registry;
        explicit Key(FakeRegistry& r) : registry(r) {}
        ~Key() override { ++registry.closed; }
        std::uint32_t read_dword(const std::string& name) override {
            if (name != "ProxyEnable" || !registry.proxy_enable)
                throw vantorix::Error("[WinError 2] The system cannot find the file specified");
            return *registry.proxy_enable;
        }
        std::string read_string(const std::string& name) override {
            if (name != "ProxyServer" || !registry.proxy_server)
                throw vantorix::Error("[WinError 2] The system cannot find the file specified");
            return *registry.proxy_server;
        }
    };

    std::unique_ptr<fetch::RegistryKey> open_internet_settings() override {
        ++opened;
        if (throw_other) throw std::bad_alloc();
        if (key_missing)
            throw vantorix::Error("[WinError 2] The system cannot find the file specified");
        return std::make_unique<Key>(*this);
    }
};

}  // namespace

namespace vantorix::fetch {
bool operator==(const ProxyEntry& a, const ProxyEntry& b) {
    return a.scheme == b.scheme && a.address == b.address;
}
}  // namespace vantorix::fetch

class ProxyConfigTest : public vt::FetchTest {};

TEST_F(ProxyConfigTest, EnvironmentVariables) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> env;
        std::vector<ProxyEntry> expected;
        std::vector<std::string> log;
    };
    const Case cases[] = {
        {"nothing set", {}, {}, {}},
#ifndef _WIN32  // on Windows both spellings name one variable, and none is empty
        {"empty lower case falls back to upper case",
         {{"http_proxy", ""}, {"HTTP_PROXY", "http://up:1"}},
         {{"http", "http://up:1"}},
         {"INFO - 检测到环境变量代理: http -> http://up:1"}},
#endif
        {"lower case wins",
         {{"http_proxy", "http://low:1"}, {"HTTP_PROXY", "http://up:1"}},
         {{"http", "http://low:1"}},
         {"INFO - 检测到环境变量代理: http -> http://low:1"}},
        {"only https",
         {{"https_proxy", "http://s:3128"}},
         {{"https", "http://s:3128"}},
         {"INFO - 检测到环境变量代理: https -> http://s:3128"}},
        {"both, http first, values untouched",
         {{"HTTPS_PROXY", " s:1 "}, {"http_proxy", "h:2"}},
         {{"http", "h:2"}, {"https", " s:1 "}},
         {"INFO - 检测到环境变量代理: http -> h:2", "INFO - 检测到环境变量代理: https ->  s:1 "}},
        {"user information kept, not logged",
         {{"http_proxy", "http://user:secret@h:8080"}},
         {{"http", "http://user:secret@h:8080"}},
         {"INFO - 检测到环境变量代理: http -> http://h:8080"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* name : vt::PROXY_VARIABLES) unset_env(name);
        for (const auto& [name, value] : c.env) set_env(name.c_str(), value);
        log_.clear();
        ProxyConfig config = fetch::get_proxy_config(nullptr);
        EXPECT_EQ(config.entries, c.expected);
        EXPECT_EQ(log_.lines(), c.log);
    }
}

TEST_F(ProxyConfigTest, ProxyForScheme) {
    set_env("https_proxy", "http://s:1");
    ProxyConfig config = fetch::get_proxy_config(nullptr);
    ASSERT_NE(config.proxy_for("https"), nullptr);
    EXPECT_EQ(*config.proxy_for("https"), "http://s:1");
    EXPECT_EQ(config.proxy_for("http"), nullptr);
}

TEST_F(ProxyConfigTest, WindowsRegistry) {
    struct Case {
        const char* name;
        std::optional<std::uint32_t> enable;
        std::optional<std::string> server;
        bool key_missing;
        std::vector<ProxyEntry> expected;
        std::vector<std::string> log;
    };
    const std::string missing = "[WinError 2] The system cannot find the file specified";
    const Case cases[] = {
        {"host and port get http://",
         1,
         "10.0.0.1:8080",
         false,
         {{"http", "http://10.0.0.1:8080"}, {"https", "http://10.0.0.1:8080"}},
         {"INFO - 检测到系统代理: http://10.0.0.1:8080"}},
        {"text with :// anywhere is used unchanged",
         1,
         "socks5://p:1080",
         false,
         {{"http", "socks5://p:1080"}, {"https", "socks5://p:1080"}},
         {"INFO - 检测到系统代理: socks5://p:1080"}},
        {"per-scheme list is not taken apart",
         1,
         "http=a:1;https=b:2",
         false,
         {{"http", "http://http=a:1;https=b:2"}, {"https", "http://http=a:1;https=b:2"}},
         {"INFO - 检测到系统代理: http://http=a:1;https=b:2"}},
        {"disabled", 0, "10.0.0.1:8080", false, {}, {}},
        {"enabled with an empty server", 1, "", false, {}, {}},
        {"enabled without a server value",
         1,
         std::nullopt,
         false,
         {},
         {"DEBUG - 无法读取Windows代理设置: " + missing}},
        {"no ProxyEnable value",
         std::nullopt,
         "h:1",
         false,
         {},
         {"DEBUG - 无法读取Windows代理设置: " + missing}},
        {"no key", 1, "h:1", true, {}, {"DEBUG - 无法读取Windows代理设置: " + missing}},
        {"user information kept, not logged",
         1,
         "me:pw@h:1",
         false,
         {{"http", "http://me:pw@h:1"}, {"https", "http://me:pw@h:1"}},
         {"INFO - 检测到系统代理: http://h:1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeRegistry registry;
        registry.proxy_enable = c.enable;
        registry.proxy_server = c.server;
        registry.key_missing = c.key_missing;
        log_.clear();
        ProxyConfig config = fetch::get_proxy_config(&registry);
        EXPECT_EQ(config.entries, c.expected);
        EXPECT_EQ(log_.lines(), c.log);
        EXPECT_EQ(registry.opened, 1);
        EXPECT_EQ(registry.closed, c.key_missing ? 0 : 1);  // the key is closed again
    }
}

TEST_F(ProxyConfigTest, EnvironmentProxiesKeepTheRegistryUnread) {
    for (const char* name : {"https_proxy", "HTTP_PROXY"}) {
        SCOPED_TRACE(name);
        for (const char* n : vt::PROXY_VARIABLES) unset_env(n);
        set_env(name, "http://env:1");
        FakeRegistry registry;
        registry.proxy_enable = 1;
        registry.proxy_server = "reg:2";
        ProxyConfig config = fetch::get_proxy_config(&registry);
        EXPECT_EQ(registry.opened, 0);
        ASSERT_EQ(config.entries.size(), 1u);
        EXPECT_EQ(config.entries[0].address, "http://env:1");
    }
}

TEST_F(ProxyConfigTest, OtherFailureGivesAnEmptyConfiguration) {
    FakeRegistry registry;
    registry.throw_other = true;
    ProxyConfig config = fetch::get_proxy_config(&registry);
    EXPECT_TRUE(config.empty());
    ASSERT_EQ(log_.messages(Level::Debug).size(), 1u);
    EXPECT_EQ(log_.messages(Level::Debug)[0].rfind("获取代理配置失败: ", 0), 0u);
}

TEST_F(ProxyConfigTest, WithoutARegistryNothingIsLogged) {
    // The system's own discovery: no registry on Linux; on Windows one that
    // names no proxy (ProxyEnable 0), as the Wine prefix's does for the tests.
    ProxyConfig config = fetch::get_proxy_config();
    EXPECT_TRUE(config.empty());
    EXPECT_TRUE(log_.records().empty());
}

TEST(ProxyForLog, UserInformationIsLeftOut) {
    const std::pair<const char*, const char*> cases[] = {
        {"http://user:pw@h:1", "http://h:1"},
        {"http://user:pw@h:1/", "http://h:1/"},
        {"user:pw@h:1", "h:1"},
        {"http://a@b:c@h:1", "http://h:1"},     // up to the last "@"
        {"http://user:p/w@h:1", "http://h:1"},  // an unescaped "/" in the password
        {"http://h:1", "http://h:1"},
        {"h:1", "h:1"},
        {"socks5://u@h", "socks5://h"},
    };
    for (const auto& [address, logged] : cases) {
        SCOPED_TRACE(address);
        EXPECT_EQ(fetch::proxy_for_log(address), logged);
    }
}

TEST(FormatProxies, BraceListInOrderWithoutUserInformation) {
    ProxyConfig config{{{"http", "http://u:p@h:1"}, {"https", "http://s:2"}}};
    EXPECT_EQ(fetch::format_proxies(config), "{'http': 'http://h:1', 'https': 'http://s:2'}");
    EXPECT_EQ(fetch::format_proxies(ProxyConfig{{{"https", "x:3"}}}), "{'https': 'x:3'}");
}
