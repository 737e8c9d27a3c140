#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fetch/body_gate.h"
#include "fetch/connection_pool.h"
#include "fetch/download_image.h"
#include "fetch/image_url.h"
#include "fetch/retry_notice.h"
#include "fetch/transfer_cancel.h"
#include "fetch/url_parts.h"
#include "tests/fetch/fetch_bodies.h"
#include "tests/fetch/fetch_fixture.h"
#ifndef _WIN32
#include "tests/support/h2_host.h"
#endif
#include "tests/support/http_proxy.h"
#include "tests/support/http_raw_server.h"
#include "tests/support/http_server.h"
#include "tests/support/kept_connection_host.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tls_certificate.h"
#include "tests/support/windows_skips.h"

namespace vantorix::testing {

namespace fs = std::filesystem;
using log::Level;

namespace {

class ConnectionPoolTest : public FetchTest {
  protected:
    // Links without a picture extension: each is probed (HEAD), then
    // downloaded (GET). Returns the failures' texts.
    std::vector<std::string> fetch_links(const KeptConnectionHost& host, int count) {
        std::vector<std::string> failures;
        const fs::path folder = dir_.path() / std::to_string(++calls_);
        for (int i = 0; i < count; ++i) {
            const std::string path = "/p/" + std::to_string(i);
            fetch::DownloadResult r =
                fetch::download_image(host.url(path), (folder / std::to_string(i)).u8string());
            if (!r.success) failures.push_back(path + ": " + r.error_msg);
        }
        return failures;
    }

    TempDir dir_;
    int calls_ = 0;
    fetch::ConnectionPool pool_;
};

}  // namespace

TEST_F(ConnectionPoolTest, OneConnectionServesTheProbesAndDownloadsOfAHost) {
    KeptConnectionHost host(Keep::Open, jpeg_body(5000));
    fetch::PoolScope scope(pool_);
    EXPECT_TRUE(fetch_links(host, 4).empty());
    EXPECT_EQ(host.connections(), 1);
    const std::vector<std::string> expected = {"HEAD /p/0", "GET /p/0", "HEAD /p/1", "GET /p/1",
                                               "HEAD /p/2", "GET /p/2", "HEAD /p/3", "GET /p/3"};
    EXPECT_EQ(host.requests(), expected);
}

TEST_F(ConnectionPoolTest, RequestsOutsideAScopeKeepNoConnection) {
    KeptConnectionHost host(Keep::Open, jpeg_body(5000));
    {
        fetch::PoolScope scope(pool_);
        EXPECT_TRUE(fetch_links(host, 1).empty());
    }
    // Without a scope every request has its own connection again.
    EXPECT_TRUE(fetch_links(host, 1).empty());
    EXPECT_EQ(host.connections(), 3);
}

// While a host's connections are not kept, each HTTP/1.1 request closes
// its own as it ends, the one kept from before included; once kept again,
// one serves the next links. An HTTP/2 connection is kept either way.
TEST_F(ConnectionPoolTest, AHostWhoseConnectionsAreNotKeptGetsOnePerRequest) {
    KeptConnectionHost host(Keep::Open, jpeg_body(5000));
    const std::string key = fetch::host_key(host.url("/"));
    fetch::PoolScope scope(pool_);
    EXPECT_TRUE(fetch_links(host, 1).empty());
    pool_.keep_connections(key, false);
    EXPECT_TRUE(fetch_links(host, 1).empty());
    // The probe took the kept one and closed it, the download had its own.
    EXPECT_EQ(host.connections(), 2);
    pool_.keep_connections(key, true);
    EXPECT_TRUE(fetch_links(host, 2).empty());
    EXPECT_EQ(host.connections(), 3);

#ifdef _WIN32
    GTEST_SKIP() << NO_HTTP2_UNDER_WINE;
#else
    TlsCertificate cert;
    adjust_settings([&](fetch::FetchSettings& s) { s.ca_bundle = cert.cert_path(); });
    H2Host h2(cert, jpeg_body(3000), 0);
    for (int i = 0; i < 3; ++i) {
        if (i == 1) pool_.keep_connections(fetch::host_key(h2.url("/")), false);
        fetch::DownloadResult r =
            fetch::download_image(h2.url("/p/" + std::to_string(i) + ".jpg"),
                                  (dir_.path() / ("h2-" + std::to_string(i))).u8string());
        EXPECT_TRUE(r.success) << i << ": " << r.error_msg;
    }
    EXPECT_EQ(h2.connections(), 1);
#endif
}

// A 429 or 503 that is retried leaves no connection open behind it, even
// where the host would keep it: a host that counts its open connections
// must not still see it during the retry. The connection of the answer
// taken is kept as ever.
TEST_F(ConnectionPoolTest, ARetriedRefusalDoesNotKeepItsConnection) {
    for (int status : {429, 503}) {
        SCOPED_TRACE(status);
        std::atomic<int> asked{0};
        const std::string picture = jpeg_body(3000);
        RawHttpServer host([&](RawConnection& c) {
            while (!c.read_head().empty()) {
                const bool refuse = asked++ == 0;
                const std::string body = refuse ? std::string("busy") : picture;
                const std::string answer = refuse
                                               ? "HTTP/1.1 " + std::to_string(status) + " Busy\r\n"
                                               : "HTTP/1.1 200 OK\r\n";
                if (!c.send(answer + "Content-Type: " + (refuse ? "text/plain" : "image/jpeg") +
                            "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                            body))
                    return;
            }
        });
        fetch::PoolScope scope(pool_);
        for (const char* path : {"/1.jpg", "/2.jpg"}) {
            fetch::DownloadResult r = fetch::download_image(
                host.url(path), (dir_.path() / (std::to_string(status) + path)).u8string());
            EXPECT_TRUE(r.success) << path << ": " << r.error_msg;
        }
        EXPECT_EQ(asked.load(), 3);
        EXPECT_EQ(host.connections(), 2);
    }
}

// Hosts that do not keep connections get the same requests as always:
// each link probed and downloaded once, nothing retried, nothing failed.
TEST_F(ConnectionPoolTest, HostsThatCloseConnectionsGetEachRequestOnce) {
    struct Case {
        const char* name;
        Keep keep;
    };
    const Case cases[] = {{"Connection: close", Keep::AnnounceClose},
                          {"closed after each answer", Keep::CloseQuietly},
                          {"dropped as the next request comes", Keep::DropNext}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KeptConnectionHost host(c.keep, jpeg_body(5000));
        log_.clear();
        int retries = 0;
        fetch::RetryListener listener([&](const fetch::RetryNotice&) { ++retries; });
        fetch::PoolScope scope(pool_);
        EXPECT_EQ(fetch_links(host, 3), std::vector<std::string>{});
        EXPECT_EQ(retries, 0);
        EXPECT_EQ(log_.messages(Level::Error), std::vector<std::string>{});
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(host.count("HEAD /p/" + std::to_string(i)), 1) << i;
            EXPECT_EQ(host.count("GET /p/" + std::to_string(i)), 1) << i;
        }
    }
}

// A connection made through one proxy is never used for a request through
// another, or for one without a proxy; a changed setting takes effect at
// the next request.
TEST_F(ConnectionPoolTest, AChangedProxyTakesEffectAtTheNextRequest) {
    KeptConnectionHost host(Keep::Open, jpeg_body(5000));
    HttpProxy first, second;
    fetch::PoolScope scope(pool_);
    auto get = [&](const std::string& path) {
        fetch::DownloadResult r =
            fetch::download_image(host.url(path), (dir_.path() / path.substr(1)).u8string());
        EXPECT_TRUE(r.success) << path << ": " << r.error_msg;
    };
    set_env("http_proxy", first.address());
    get("/1.jpg");
    set_env("http_proxy", second.address());
    get("/2.jpg");
    unset_env("http_proxy");
    get("/3.jpg");
    set_env("http_proxy", first.address());
    get("/4.jpg");

    // "GET http://127.0.0.1:port/1.jpg HTTP/1.1" -> "/1.jpg"
    auto through = [&](const HttpProxy& proxy) {
        std::vector<std::string> paths;
        for (const auto& line : proxy.request_lines()) {
            const std::string target = line.substr(0, line.rfind(' '));
            paths.push_back(target.substr(target.rfind('/')));
        }
        return paths;
    };
    EXPECT_EQ(through(first), (std::vector<std::string>{"/1.jpg", "/4.jpg"}));
    EXPECT_EQ(through(second), (std::vector<std::string>{"/2.jpg"}));
    EXPECT_EQ(host.requests(),
              (std::vector<std::string>{"GET /1.jpg", "GET /2.jpg", "GET /3.jpg", "GET /4.jpg"}));
}

// A certificate that does not verify fails as it always has, pool or not,
// and a host that was trusted a moment earlier stays trusted.
TEST_F(ConnectionPoolTest, CertificatesAreCheckedOnPooledConnections) {
#ifdef _WIN32
    GTEST_SKIP() << NO_CERTIFICATE_PROOF_UNDER_WINE;
#else
    TlsCertificate trusted, other;
    HttpServer host(trusted.cert_path(), trusted.key_path());
    host.routes().Get("/p.jpg", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(jpeg_body(2000), "image/jpeg");
    });
    host.start();
    fetch::PoolScope scope(pool_);

    adjust_settings([&](fetch::FetchSettings& s) { s.ca_bundle = trusted.cert_path(); });
    fetch::DownloadResult r =
        fetch::download_image(host.url("/p.jpg"), (dir_.path() / "a").u8string());
    EXPECT_TRUE(r.success) << r.error_msg;

    adjust_settings([&](fetch::FetchSettings& s) { s.ca_bundle = other.cert_path(); });
    r = fetch::download_image(host.url("/p.jpg"), (dir_.path() / "b").u8string());
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.kind, fetch::DownloadFailure::Tls);
    EXPECT_EQ(r.error_msg.rfind("SSL连接失败: ", 0), 0u) << r.error_msg;
#endif
}

// A stop calls off a pooled transfer under way as it does any other.
TEST_F(ConnectionPoolTest, AStopEndsAStalledPooledDownload) {
    // Reads the request, then holds the connection until the client leaves.
    RawHttpServer stalled([](RawConnection& c) {
        c.read_head();
        c.read_head();
    });
    adjust_settings([](fetch::FetchSettings& s) {
        s.download_read_timeout = std::chrono::minutes(5);
        s.max_download_time = std::chrono::minutes(5);
    });
    std::atomic<bool> off{false};
    fetch::CancelScope cancel(off);
    fetch::PoolScope scope(pool_);
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        off = true;
    });
    fetch::DownloadResult r =
        fetch::download_image(stalled.url("/s.jpg"), (dir_.path() / "s").u8string());
    stopper.join();
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.error_msg, "下载已取消");
}

#ifndef _WIN32
namespace {

// nghttpd (nghttp2-server): a static HTTP/2-only TLS server; with -v it
// prints the frames it receives.
class Nghttpd {
  public:
    Nghttpd(const TlsCertificate& cert, const fs::path& htdocs, const fs::path& output) {
        port_ = closed_loopback_port();
        pid_ = ::fork();
        if (pid_ == 0) {
            std::FILE* out = std::freopen(output.c_str(), "w", stdout);
            (void)out;
            const std::string docs = "--htdocs=" + htdocs.u8string();
            const std::string port = std::to_string(port_);
            ::execlp("nghttpd", "nghttpd", "-v", docs.c_str(), "-a", "127.0.0.1", port.c_str(),
                     cert.key_path().c_str(), cert.cert_path().c_str(), nullptr);
            ::_exit(127);
        }
        for (int i = 0; i < 500 && !accepts(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ~Nghttpd() {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    std::string url(const std::string& path) const {
        return "https://127.0.0.1:" + std::to_string(port_) + path;
    }

  private:
    bool accepts() const {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<uint16_t>(port_));
        const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        ::close(fd);
        return ok;
    }

    int port_ = 0;
    pid_t pid_ = -1;
};

}  // namespace

// HTTP/2 where the server offers it, HTTP/1.1 where it does not.
TEST_F(ConnectionPoolTest, SpeaksHttp2WhereOfferedAndHttp11Otherwise) {
    TlsCertificate cert;
    adjust_settings([&](fetch::FetchSettings& s) { s.ca_bundle = cert.cert_path(); });
    const std::string body = jpeg_body(3000);
    fs::create_directories(dir_.path() / "docs");
    write_file(dir_.path() / "docs" / "p.jpg", body);
    const fs::path frames = dir_.path() / "frames.txt";
    fetch::PoolScope scope(pool_);
    {
        Nghttpd h2(cert, dir_.path() / "docs", frames);
        for (const char* name : {"a", "b"}) {
            fetch::DownloadResult r =
                fetch::download_image(h2.url("/p.jpg"), (dir_.path() / name).u8string());
            ASSERT_TRUE(r.success) << r.error_msg;
            EXPECT_EQ(read_file(r.image_path), body);
        }
    }
    // Both requests came as HTTP/2 frames, on one connection.
    std::ifstream in(frames);
    std::stringstream seen;
    seen << in.rdbuf();
    const std::string text = seen.str();
    size_t gets = 0;
    for (size_t at = 0; (at = text.find(":method: GET", at)) != std::string::npos; ++at) ++gets;
    EXPECT_EQ(gets, 2u) << text;

    std::atomic<int> requests{0};
    std::string version;
    HttpServer h1(cert.cert_path(), cert.key_path());
    h1.routes().Get("/p.jpg", [&](const httplib::Request& req, httplib::Response& res) {
        ++requests;
        version = req.version;
        res.set_content(body, "image/jpeg");
    });
    h1.start();
    fetch::DownloadResult r =
        fetch::download_image(h1.url("/p.jpg"), (dir_.path() / "c").u8string());
    EXPECT_TRUE(r.success) << r.error_msg;
    EXPECT_EQ(requests, 1);
    EXPECT_EQ(version, "HTTP/1.1");
}

#else
// The Windows build's libcurl has no HTTP/2 (no nghttp2 in it), and the
// test's HTTPS hosts need OpenSSL: these run on Linux only.
TEST_F(ConnectionPoolTest, SpeaksHttp2WhereOfferedAndHttp11Otherwise) {
    GTEST_SKIP() << NO_HTTP2_UNDER_WINE;
}
TEST_F(ConnectionPoolTest, ThreadsShareOneHttp2ConnectionAndAHeldBodyHoldsUpNoOther) {
    GTEST_SKIP() << NO_HTTP2_UNDER_WINE;
}
TEST_F(ConnectionPoolTest, AStalledHttp2StreamTimesOutWhileTheOthersFinish) {
    GTEST_SKIP() << NO_HTTP2_UNDER_WINE;
}
#endif

// Over HTTP/1.1 the requests of several threads to one host go at once,
// each over a connection of its own, over HTTPS as over plain HTTP: none
// waits for another's connection.
TEST_F(ConnectionPoolTest, Http11RequestsOfSeveralThreadsGoAtOnce) {
#ifdef _WIN32
    // HTTP only: the Windows test programs have no TLS host (no OpenSSL).
    const bool schemes[] = {false};
#else
    TlsCertificate cert;
    adjust_settings([&](fetch::FetchSettings& s) { s.ca_bundle = cert.cert_path(); });
    const bool schemes[] = {false, true};
#endif
    const std::string body = jpeg_body(3000);
    for (bool tls : schemes) {
        SCOPED_TRACE(tls ? "https" : "http");
        constexpr int THREADS = 3;
        std::mutex mutex;
        std::condition_variable changed;
        int in_flight = 0;
        int saw_all = 0;  // requests that saw all THREADS in flight at once
#ifdef _WIN32
        auto host = std::make_unique<HttpServer>();
#else
        auto host = tls ? std::make_unique<HttpServer>(cert.cert_path(), cert.key_path())
                        : std::make_unique<HttpServer>();
#endif
        host->routes().Get(R"(/p/\d\.jpg)", [&](const httplib::Request&, httplib::Response& res) {
            std::unique_lock<std::mutex> lock(mutex);
            ++in_flight;
            changed.notify_all();
            if (changed.wait_for(lock, std::chrono::seconds(10),
                                 [&] { return in_flight >= THREADS; }))
                ++saw_all;
            res.set_content(body, "image/jpeg");
        });
        host->start();
        std::vector<fetch::DownloadResult> results(THREADS);
        std::vector<std::thread> threads;
        for (int i = 0; i < THREADS; ++i) {
            threads.emplace_back([&, i] {
                fetch::PoolScope scope(pool_);
                const std::string name = std::to_string(i);
                results[i] =
                    fetch::download_image(host->url("/p/" + name + ".jpg"),
                                          (dir_.path() / (name + (tls ? "s" : ""))).u8string());
            });
        }
        for (auto& t : threads) t.join();
        for (int i = 0; i < THREADS; ++i)
            EXPECT_TRUE(results[i].success) << i << ": " << results[i].error_msg;
        EXPECT_EQ(saw_all, THREADS);
    }
}

#ifndef _WIN32
// The requests of several threads to one HTTP/2 host go at once over one
// connection, and a body held back by one thread's gate holds up none of the
// others on it.
TEST_F(ConnectionPoolTest, ThreadsShareOneHttp2ConnectionAndAHeldBodyHoldsUpNoOther) {
    TlsCertificate cert;
    adjust_settings([&](fetch::FetchSettings& s) { s.ca_bundle = cert.cert_path(); });
    const std::string body = jpeg_body(40000);
    H2Host host(cert, body, 200);
    constexpr int THREADS = 4;
    std::mutex mutex;
    std::condition_variable changed;
    int others_done = 0;
    bool held_until_others_done = false;
    std::vector<fetch::DownloadResult> results(THREADS);
    std::vector<std::thread> threads;
    for (int i = 0; i < THREADS; ++i) {
        threads.emplace_back([&, i] {
            fetch::PoolScope scope(pool_);
            // The first thread's body waits until all the others are done.
            std::optional<fetch::BodyGate> gate;
            if (i == 0)
                gate.emplace([&](std::size_t) {
                    std::unique_lock<std::mutex> lock(mutex);
                    if (changed.wait_for(lock, std::chrono::seconds(20),
                                         [&] { return others_done == THREADS - 1; }))
                        held_until_others_done = true;
                    return true;
                });
            const std::string name = std::to_string(i);
            results[i] = fetch::download_image(host.url("/p/" + name + ".jpg"),
                                               (dir_.path() / name).u8string());
            if (i > 0) {
                std::lock_guard<std::mutex> lock(mutex);
                ++others_done;
                changed.notify_all();
            }
        });
    }
    for (auto& t : threads) t.join();
    for (int i = 0; i < THREADS; ++i) {
        ASSERT_TRUE(results[i].success) << i << ": " << results[i].error_msg;
        EXPECT_EQ(read_file(results[i].image_path), body) << i;
    }
    EXPECT_TRUE(held_until_others_done);
    EXPECT_EQ(host.connections(), 1);
    EXPECT_GE(host.most_streams_at_once(), 2);
    EXPECT_EQ(host.requests().size(), static_cast<size_t>(THREADS));
}

// A stream that stops sending runs into its read time-out, as on a
// connection of its own, while the other streams of its connection finish.
TEST_F(ConnectionPoolTest, AStalledHttp2StreamTimesOutWhileTheOthersFinish) {
    TlsCertificate cert;
    adjust_settings([&](fetch::FetchSettings& s) {
        s.ca_bundle = cert.cert_path();
        s.download_read_timeout = std::chrono::milliseconds(600);
    });
    const std::string body = jpeg_body(20000);
    H2Host host(cert, body, 100);
    const std::vector<std::string> paths = {"/stall/s.jpg", "/p/1.jpg", "/p/2.jpg"};
    std::vector<fetch::DownloadResult> results(paths.size());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < paths.size(); ++i) {
        threads.emplace_back([&, i] {
            fetch::PoolScope scope(pool_);
            results[i] = fetch::download_image(host.url(paths[i]),
                                               (dir_.path() / std::to_string(i)).u8string());
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_FALSE(results[0].success);
    EXPECT_EQ(results[0].kind, fetch::DownloadFailure::Timeout);
    EXPECT_EQ(results[0].error_msg,
              "请求超时: Read timed out: no data received for 600 ms (" + host.url(paths[0]) + ")");
    for (size_t i = 1; i < paths.size(); ++i)
        EXPECT_TRUE(results[i].success) << paths[i] << ": " << results[i].error_msg;
    EXPECT_EQ(host.connections(), 1);
    EXPECT_GE(host.most_streams_at_once(), 2);
}
#endif

}  // namespace vantorix::testing
