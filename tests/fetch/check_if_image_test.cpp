/*
 * Drives fetch::check_if_image against local servers and checks its yes or no, the log lines it
 * leaves and the request it sends. The fixture registers one route for each kind of answer and
 * then starts the server, so a test needs just a path to choose a status, a type or a redirect.
 * Failures that an ordinary route can't produce come from extra servers made inside the tests. The
 * log is shared fixture state, so the loops clear it before each case to judge that case alone.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "fetch/image_url.h"
#include "tests/fetch/fetch_fixture.h"
#include "tests/fetch/request_heads.h"
#include "tests/support/http_raw_server.h"
#include "tests/support/http_server.h"
#include "tests/support/tls_certificate.h"
#include "tests/support/windows_skips.h"

namespace vantorix::testing {

using log::Level;

#ifndef _WIN32  // see NO_CERTIFICATE_PROOF_UNDER_WINE
namespace {

// The pair is made on the first call and kept for the whole run, so the file a server presents and
// the file named in ca_bundle are the same one.
const TlsCertificate& certificate() {
    static TlsCertificate cert;
    return cert;
}

}  // namespace
#endif

class CheckIfImageTest : public FetchTest {
  protected:
    void SetUp() override {
        FetchTest::SetUp();
        auto& r = server_.routes();
        // The handlers run long after SetUp has returned, so they copy the status and type; r is
        // used by reference only while registering.
        auto typed = [&r](const std::string& path, int status, const std::string& type) {
            r.Get(path, [status, type](const httplib::Request&, httplib::Response& res) {
                res.status = status;
                // An empty type leaves the header out altogether, which is what "/none" needs.
                if (!type.empty()) res.set_header("Content-Type", type);
            });
        };
        typed("/png", 200, "image/png");
        typed("/png-404", 404, "image/png");
        typed("/upper", 200, "IMAGE/JPEG");
        // Expected to count as an image, so "image/" is accepted anywhere in the value, not just
        // at its start.
        typed("/param", 200, "text/plain; note=image/x");
        typed("/none", 200, "");
        typed("/page", 200, "text/html; charset=utf-8");
        typed("/busy", 503, "text/html");
        // httplib passes HEAD requests to Get handlers too. A GET here would find a picture, so
        // the expected false shows that a refused HEAD is not followed by a GET.
        r.Get("/head-405", [](const httplib::Request& req, httplib::Response& res) {
            if (req.method == "HEAD") {
                res.status = 405;
                res.set_header("Content-Type", "text/html");
            } else {
                res.set_header("Content-Type", "image/png");
            }
        });
        // This redirect and the next carry the opposite type to their targets, so an answer taken
        // from the redirect itself would come out wrong in both cases.
        r.Get("/to-png", [](const httplib::Request&, httplib::Response& res) {
            res.status = 302;
            res.set_header("Location", "/png");
            res.set_header("Content-Type", "text/html");
        });
        r.Get("/to-page", [](const httplib::Request&, httplib::Response& res) {
            res.status = 301;
            res.set_header("Location", "/page");
            res.set_header("Content-Type", "image/png");
        });
        r.Get("/to-ftp", [](const httplib::Request&, httplib::Response& res) {
            res.status = 302;
            res.set_header("Location", "ftp://127.0.0.1/x.png");
        });
        // The logger runs on the server's threads while the test thread reads the count, hence the
        // atomic.
        server_.routes().set_logger([this](const httplib::Request& req, const httplib::Response&) {
            if (req.path == "/busy") ++busy_hits_;
        });
        server_.start();
    }

    HttpServer server_;
    std::atomic<int> busy_hits_{0};
};

TEST_F(CheckIfImageTest, AnswersFromTheFinalContentType) {
    const std::pair<const char*, bool> cases[] = {
        {"/png", true},    {"/png-404", true},  {"/upper", true}, {"/param", true},
        {"/none", false},  {"/page", false},    {"/busy", false}, {"/head-405", false},
        {"/to-png", true}, {"/to-page", false},
    };
    for (const auto& [path, expected] : cases) {
        SCOPED_TRACE(path);
        log_.clear();
        EXPECT_EQ(fetch::check_if_image(server_.url(path)), expected);
        // The whole log is compared, so a 404, 405 or 503 must add no error line.
        EXPECT_EQ(log_.lines(), std::vector<std::string>{"INFO - 发送请求检查是否为图片类型"});
    }
    EXPECT_EQ(busy_hits_, 1);  // no retries
}

TEST_F(CheckIfImageTest, FailedRequestsAnswerFalseWithAnErrorLine) {
    RawHttpServer silent([](RawConnection& c) {
        c.read_head();
        c.read_head();  // holds the connection until the client gives up
    });
    adjust_settings(
        [](fetch::FetchSettings& s) { s.probe_read_timeout = std::chrono::milliseconds(200); });
#ifndef _WIN32
    // This test never puts the certificate into ca_bundle, so the handshake fails although the
    // route would answer with an image.
    HttpServer tls(certificate().cert_path(), certificate().key_path());
    tls.routes().Get("/png", [](const httplib::Request&, httplib::Response& res) {
        res.set_header("Content-Type", "image/png");
    });
    tls.start();
#endif

    const std::pair<std::string, std::string> cases[] = {
        {"refused connection", "http://127.0.0.1:" + std::to_string(closed_loopback_port()) + "/x"},
        {"redirect to ftp", server_.url("/to-ftp")},
        {"no answer within the read time-out", silent.url("/x")},
#ifndef _WIN32  // certificates: see NO_CERTIFICATE_PROOF_UNDER_WINE
        {"certificate that does not verify", tls.url("/png")},
#endif
        {"scheme the client does not speak", "ftp://127.0.0.1/x.png"},
    };
    for (const auto& [name, url] : cases) {
        SCOPED_TRACE(name);
        log_.clear();
        EXPECT_FALSE(fetch::check_if_image(url));
        auto errors = log_.messages(Level::Error);
        ASSERT_EQ(errors.size(), 1u);
        // rfind from position 0 can match only at the start; the size check then demands a reason
        // after the prefix.
        EXPECT_EQ(errors[0].rfind("HEAD请求失败: ", 0), 0u) << errors[0];
        EXPECT_GT(errors[0].size(), std::string("HEAD请求失败: ").size());
    }
}

TEST_F(CheckIfImageTest, TrustedCertificateAnswersTrue) {
#ifdef _WIN32
    GTEST_SKIP() << NO_CERTIFICATE_PROOF_UNDER_WINE;
#else
    HttpServer tls(certificate().cert_path(), certificate().key_path());
    tls.routes().Get("/png", [](const httplib::Request&, httplib::Response& res) {
        res.set_header("Content-Type", "image/png");
    });
    tls.start();
    adjust_settings([](fetch::FetchSettings& s) { s.ca_bundle = certificate().cert_path(); });
    EXPECT_TRUE(fetch::check_if_image(tls.url("/png")));
    EXPECT_TRUE(log_.messages(Level::Error).empty());
#endif
}

TEST_F(CheckIfImageTest, SendsOneHeadWithTheFourHeaders) {
    HeadRecorder raw("HTTP/1.1 200 OK\r\nContent-Type: image/webp\r\nContent-Length: 0\r\n\r\n");
    EXPECT_TRUE(fetch::check_if_image(raw.url("/p?q=1")));

    const std::vector<std::string> heads = raw.heads();
    ASSERT_EQ(heads.size(), 1u);
    const SentHead sent(heads[0]);
    EXPECT_EQ(sent.request_line, "HEAD /p?q=1 HTTP/1.1");
    std::vector<std::string> expected = browser_fields(raw.port());
    std::sort(expected.begin(), expected.end());
    // Sorting takes header order out of the comparison, but an extra, missing or repeated field
    // still fails it.
    EXPECT_EQ(sent.fields, expected);
}

}  // namespace vantorix::testing
