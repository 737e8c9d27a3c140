#include <gtest/gtest.h>

#include "fetch/download_image.h"
#include "fetch/image_url.h"
#include "tests/fetch/download_fixture.h"
#include "tests/fetch/fetch_bodies.h"
#include "tests/support/http_proxy.h"
#include "tests/support/tls_certificate.h"
#include "tests/support/windows_skips.h"

namespace vantorix::testing {

using log::Level;

class ProxyUseTest : public DownloadTest {
  protected:
    void expect_error(const fetch::DownloadResult& r, const std::string& prefix) {
        EXPECT_FALSE(r.success);
        EXPECT_EQ(r.kind, fetch::DownloadFailure::Proxy) << r.error_msg;
        EXPECT_EQ(r.error_msg.rfind(prefix, 0), 0u) << r.error_msg;
        EXPECT_EQ(log_.messages(Level::Error), std::vector<std::string>{r.error_msg});
    }
};

TEST_F(ProxyUseTest, ProbeAndDownloadGoThroughTheProxyOfTheirScheme) {
    HttpProxy proxy;
    set_env("http_proxy", proxy.address());
    set_env("no_proxy", "127.0.0.1,localhost");  // not ours to read: the proxy is still used
    serve("/photo", Reply{200, "image/jpeg", jpeg_body()});

    fetch::DownloadResult r = fetch::download_image(url("/photo"), planned("p"));
    ASSERT_TRUE(r.success) << r.error_msg;
    EXPECT_EQ(read_file(planned("p.jpg")), jpeg_body());
    std::vector<std::string> expected = {"HEAD " + url("/photo") + " HTTP/1.1",
                                         "GET " + url("/photo") + " HTTP/1.1"};
    EXPECT_EQ(proxy.request_lines(), expected);
    EXPECT_TRUE(log_.contains(Level::Info, "使用代理配置: {'http': '" + proxy.address() + "'}"));
}

TEST_F(ProxyUseTest, TargetOfAnotherSchemeGoesDirect) {
    set_env("https_proxy", "http://127.0.0.1:" + std::to_string(closed_loopback_port()));
    serve("/a.jpg", Reply{200, "image/jpeg", jpeg_body(100)});
    fetch::DownloadResult r = fetch::download_image(url("/a.jpg"), planned("a.jpg"));
    EXPECT_TRUE(r.success) << r.error_msg;
}

TEST_F(ProxyUseTest, CredentialsReachTheProxyButNeverTheLog) {
    HttpProxy proxy;
    std::string with_user = "http://user:s3cr3t@127.0.0.1:" + std::to_string(proxy.port());
    set_env("http_proxy", with_user);
    serve("/a.jpg", Reply{200, "image/jpeg", jpeg_body(100)});
    fetch::DownloadResult r = fetch::download_image(url("/a.jpg"), planned("a.jpg"));
    ASSERT_TRUE(r.success) << r.error_msg;
    EXPECT_EQ(proxy.authorizations(), std::vector<std::string>{"Basic dXNlcjpzM2NyM3Q="});
    EXPECT_TRUE(log_.contains(Level::Info, "使用代理配置: {'http': '" + proxy.address() + "'}"));

    // Failures through such a proxy are logged without the credentials too.
    set_env("http_proxy", "http://user:s3cr3t@127.0.0.1:" + std::to_string(closed_loopback_port()));
    fetch::download_image(url("/a.jpg"), planned("b.jpg"));
    fetch::check_if_image(url("/page"));
    for (const auto& record : log_.records()) {
        EXPECT_EQ(record.message.find("s3cr3t"), std::string::npos) << record.message;
        EXPECT_EQ(record.message.find("user:"), std::string::npos) << record.message;
    }
}

TEST_F(ProxyUseTest, EachRedirectHopUsesTheProxyOfItsScheme) {
#ifdef _WIN32
    GTEST_SKIP() << NO_CERTIFICATE_PROOF_UNDER_WINE;
#else
    TlsCertificate cert;
    HttpServer tls(cert.cert_path(), cert.key_path());
    tls.routes().Get("/a.png", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(PNG_SIGNATURE, "image/png");
    });
    tls.start();
    adjust_settings([&](fetch::FetchSettings& s) { s.ca_bundle = cert.cert_path(); });
    // The http hop goes direct, the https hop through a CONNECT tunnel.
    serve("/go.png", Reply{302, "", "", {{"Location", tls.url("/a.png")}}});

    HttpProxy proxy;
    set_env("HTTPS_PROXY", proxy.address());
    fetch::DownloadResult r = fetch::download_image(url("/go.png"), planned("a"));
    ASSERT_TRUE(r.success) << r.error_msg;
    EXPECT_EQ(r.image_path, planned("a.png"));
    EXPECT_EQ(read_file(r.image_path), PNG_SIGNATURE);
    EXPECT_EQ(hits("GET", "/go.png"), 1);
    EXPECT_EQ(
        proxy.request_lines(),
        std::vector<std::string>{"CONNECT 127.0.0.1:" + std::to_string(tls.port()) + " HTTP/1.1"});
#endif
}

TEST_F(ProxyUseTest, ProxyFailures) {
#ifdef _WIN32
    // No TLS host here; the proxy refuses the tunnel before one is reached.
    const std::string tls_url =
        "https://127.0.0.1:" + std::to_string(closed_loopback_port()) + "/a.jpg";
#else
    TlsCertificate cert;
    HttpServer tls(cert.cert_path(), cert.key_path());
    tls.start();
    const std::string tls_url = tls.url("/a.jpg");
#endif
    HttpProxy refusing(/*refuse_connect=*/true);
    std::string closed = "http://127.0.0.1:" + std::to_string(closed_loopback_port());

    struct Case {
        const char* name;
        const char* variable;
        std::string proxy;
        std::string url;
    };
    const Case cases[] = {
        {"proxy that cannot be reached", "http_proxy", closed, url("/a.jpg")},
        {"tunnel refused", "https_proxy", refusing.address(), tls_url},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* name : PROXY_VARIABLES) unset_env(name);
        set_env(c.variable, c.proxy);
        log_.clear();
        fetch::DownloadResult r = fetch::download_image(c.url, planned("a.jpg"));
        expect_error(r, "代理连接失败: ");
    }
}

}  // namespace vantorix::testing
