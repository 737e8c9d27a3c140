/*
 * Checks what fetch::download_image does when a download goes wrong: which failures it retries and
 * after what pause, and what kind, text and path the result carries. Each test sets up replies on
 * a local server, runs one download or a table of them, and compares the result with the requests
 * the server saw and the error lines logged. Listeners placed on the test's thread record retries
 * and host refusals as they happen, so they must exist before the download starts. Settings are
 * changed per test, mostly to shorten time-outs and bound pauses. Two small tests at the end of
 * their topics check the back-off and the wording of the retry line without a server.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>

#include "fetch/detail/backoff.h"
#include "fetch/download_image.h"
#include "fetch/fetch_settings.h"
#include "fetch/host_pushback.h"
#include "fetch/retry_notice.h"
#include "fetch/transfer_cancel.h"
#include "fetch/url_parts.h"
#include "tests/fetch/download_fixture.h"
#include "tests/fetch/fetch_bodies.h"
#include "tests/support/http_raw_server.h"
#include "tests/support/tls_certificate.h"
#include "tests/support/windows_skips.h"

namespace vantorix::testing {

using log::Level;
namespace fs = std::filesystem;

namespace {

// Searching backwards from position 0 can match only at the start, so this is a prefix test.
bool starts_with(const std::string& text, const std::string& prefix) {
    return text.rfind(prefix, 0) == 0;
}

// `at` as an HTTP date: "Sun, 06 Nov 1994 08:49:37 GMT".
std::string http_date(std::time_t at) {
    char text[64];
    std::tm parts{};
#ifdef _WIN32
    ::gmtime_s(&parts, &at);
#else
    ::gmtime_r(&at, &parts);
#endif
    // The day and month names come from the C locale, which is English unless the program changes
    // it. The result is 29 characters long, well within the buffer.
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &parts);
    return text;
}

}  // namespace

// Adds one shared check to the download fixture. It counts the error lines of the whole log, so a
// test that downloads more than once must clear the log before each download it checks.
class DownloadFailureTest : public DownloadTest {
  protected:
    // Checks a failure's kind and text, and that exactly one ERROR line
    // carries it.
    void expect_failure(const fetch::DownloadResult& r, fetch::DownloadFailure kind,
                        const std::string& prefix) {
        EXPECT_FALSE(r.success);
        EXPECT_EQ(r.kind, kind) << r.error_msg;
        EXPECT_TRUE(starts_with(r.error_msg, prefix)) << r.error_msg;
        EXPECT_GT(r.error_msg.size(), prefix.size()) << "a description follows";
        auto errors = log_.messages(Level::Error);
        // Stops only this helper, not the calling test, and keeps errors[0] from being read on an
        // empty list.
        ASSERT_EQ(errors.size(), 1u);
        // The log line may run on past the message, since a trace can follow it, so only its start
        // is compared.
        EXPECT_TRUE(starts_with(errors[0], r.error_msg)) << errors[0];
        bool traced = errors[0].find("\nTraceback") != std::string::npos;
        // Whether a trace is expected follows from the prefix passed in, so callers must pass the
        // general prefix exactly; a longer one would make the check expect no trace.
        EXPECT_EQ(traced, prefix == "下载图片时出错: ") << "only the general kind carries a trace";
    }
};

TEST_F(DownloadFailureTest, StatusesAndRetries) {
    const Reply ok{200, "image/jpeg", jpeg_body(1000)};
    const Reply busy{503, "text/html", "busy"};
    struct Case {
        const char* name;
        std::vector<Reply> replies;
        bool success;
        std::string error;  // exact text, or the prefix of a general failure
        // Counts the first attempt too: 4 means one request and three retries.
        int requests;
    };
    // Statuses below 400 give a short text with the code and no trace, while error statuses give
    // the general text with one. Of the error statuses here, 429, 500, 502, 503 and 504 are
    // retried and 403, 404 and 501 are not. A case with a single reply gets that same reply for
    // all its requests.
    const Case cases[] = {
        {"204", {{204, "", ""}}, false, "下载图片失败，HTTP状态码: 204", 1},
        {"206", {{206, "image/jpeg", "x"}}, false, "下载图片失败，HTTP状态码: 206", 1},
        {"300 without a target", {{300, "", ""}}, false, "下载图片失败，HTTP状态码: 300", 1},
        {"302 without a target", {{302, "", ""}}, false, "下载图片失败，HTTP状态码: 302", 1},
        {"404 is not retried", {{404, "text/html", "nf"}}, false, "下载图片时出错: ", 1},
        {"403 is not retried", {{403, "image/png", "no"}}, false, "下载图片时出错: ", 1},
        {"503 twice, then 200", {busy, busy, ok}, true, "", 3},
        {"503 four times", {busy}, false, "下载图片时出错: ", 4},
        {"429 four times", {{429, "", ""}}, false, "下载图片时出错: ", 4},
        {"500 four times", {{500, "", ""}}, false, "下载图片时出错: ", 4},
        {"502 four times", {{502, "", ""}}, false, "下载图片时出错: ", 4},
        {"504 four times", {{504, "", ""}}, false, "下载图片时出错: ", 4},
        {"501 is not retried", {{501, "", ""}}, false, "下载图片时出错: ", 1},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A path of its own for each case keeps the hit counts apart.
        std::string path = "/s" + std::to_string(n++) + ".jpg";
        serve(path, c.replies);
        log_.clear();
        std::vector<fetch::RetryNotice> notices;
        fetch::DownloadResult r;
        {
            fetch::RetryListener listener(
                [&](const fetch::RetryNotice& n) { notices.push_back(n); });
            r = fetch::download_image(url(path), planned("s"));
        }
        EXPECT_EQ(r.success, c.success) << r.error_msg;
        EXPECT_EQ(hits("GET", path), c.requests);
        // Each retry is told once, numbered, with the status that caused it.
        ASSERT_EQ(notices.size(), static_cast<size_t>(c.requests - 1));
        for (size_t i = 0; i < notices.size(); ++i) {
            EXPECT_EQ(notices[i].retry, static_cast<int>(i + 1));
            EXPECT_EQ(notices[i].retries, 3);
            // The expected pause is computed from the current factor, so this holds whatever
            // factor the fixture sets; the growth itself is checked with fixed numbers in the
            // BackoffPause test.
            EXPECT_EQ(notices[i].pause,
                      fetch::detail::backoff_pause(fetch::fetch_settings().backoff_factor,
                                                   notices[i].retry));
            // The first reply's status will do for every notice, because no case here is retried
            // for two different statuses.
            EXPECT_EQ(notices[i].reason.rfind("HTTP " + std::to_string(c.replies[0].status), 0), 0u)
                << notices[i].reason;
        }
        // The planned path has no extension: a success adds ".jpg", while a failure by status
        // hands back the path as it was given.
        EXPECT_EQ(r.image_path, c.success ? planned("s.jpg") : planned("s"));
        EXPECT_EQ(r.kind,
                  c.success ? fetch::DownloadFailure::None : fetch::DownloadFailure::Status);
        if (c.success) {
            EXPECT_EQ(r.error_msg, "");
            EXPECT_TRUE(log_.messages(Level::Error).empty());
        } else if (starts_with(c.error, "下载图片时出错")) {
            expect_failure(r, fetch::DownloadFailure::Status, c.error);
        } else {
            EXPECT_EQ(r.error_msg, c.error);
            EXPECT_EQ(log_.messages(Level::Error), std::vector<std::string>{c.error});
        }
    }
}

// The pause before a retry is the longer of the back-off and what the
// server's Retry-After asks for, in seconds or as a date, up to the longest
// pause the settings allow; the retry line shows the pause taken.
TEST_F(DownloadFailureTest, RetryAfterLengthensThePauseUpToItsBound) {
    using std::chrono::milliseconds;
    // Lies between the 1 second that one case asks for, which must be taken in full, and the far
    // longer waits that must be cut.
    const milliseconds most{1200};
    adjust_settings([&](fetch::FetchSettings& s) { s.max_retry_after = most; });
    // There is one retry per case, and the back-off before a first retry is the factor itself. The
    // "seconds" case needs this factor to be no more than 1000 ms, or the back-off would be the
    // longer of the two.
    const milliseconds backoff = fetch::fetch_settings().backoff_factor;
    const std::time_t now = std::time(nullptr);
    struct Case {
        const char* name;
        std::string retry_after;
        milliseconds pause;
    };
    // Traced: "1" gives 1000 ms, under the bound; "3600" asks for 3,600,000 ms and is cut to 1200.
    // A past date, an unreadable value and "0" ask for nothing, which leaves the back-off.
    const Case cases[] = {
        {"seconds", "1", milliseconds(1000)},
        {"seconds beyond the bound", "3600", most},
        {"a date beyond the bound", http_date(now + 86400), most},
        {"a date gone by", http_date(now - 60), backoff},
        {"neither", "soon", backoff},
        {"none asked for", "0", backoff},
    };
    const Reply ok{200, "image/jpeg", jpeg_body(1000)};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = "/after" + std::to_string(n++) + ".jpg";
        serve(path, {Reply{429, "text/html", "busy", {{"Retry-After", c.retry_after}}}, ok});
        std::vector<fetch::RetryNotice> notices;
        fetch::RetryListener listener([&](const fetch::RetryNotice& n) { notices.push_back(n); });
        // The steady clock is not moved by changes to the system time. The span also covers both
        // requests, so it can only be checked from below.
        const auto start = std::chrono::steady_clock::now();
        fetch::DownloadResult r = fetch::download_image(url(path), planned("after"));
        const auto took = std::chrono::steady_clock::now() - start;
        ASSERT_TRUE(r.success) << r.error_msg;
        EXPECT_EQ(hits("GET", path), 2);
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_EQ(notices[0].pause, c.pause);
        // Taken in full: nothing asks again sooner.
        EXPECT_GE(took, c.pause);
        // The cases share one target, so the saved picture is removed before the next case writes
        // there.
        std::filesystem::remove(planned("after.jpg"));
    }
    // Whatever it was told, the line shows the pause taken.
    serve("/told.jpg", {Reply{503, "text/html", "busy", {{"Retry-After", "1"}}}, ok});
    std::vector<std::string> lines;
    fetch::RetryListener listener(
        [&](const fetch::RetryNotice& n) { lines.push_back(fetch::retry_line(n)); });
    fetch::download_image(url("/told.jpg"), planned("told"));
    EXPECT_EQ(lines,
              std::vector<std::string>{"第 1 次重试…（HTTP 503 Service Unavailable，1.0 秒后）"});
}

// The thread's HostPushback hears of each 429 and 503 from the host that
// gave it, the last one too, and is asked before each retry.
TEST_F(DownloadFailureTest, HostPushbackHearsOf429And503AndIsAskedBeforeEachRetry) {
    // Four replies use up the first attempt and its three retries. The 500 in the middle is the
    // one that must not be reported as pushback.
    serve("/busy.jpg",
          {Reply{429, "", ""}, Reply{500, "", ""}, Reply{503, "", ""}, Reply{429, "", ""}});
    serve("/moved.jpg", Reply{302, "", "", {{"Location", "/busy.jpg"}}});
    std::vector<std::string> events;
    // Both callbacks write to one list, so the order between telling and asking is checked as
    // well.
    fetch::HostPushback pushback([&](const std::string& host) { events.push_back("told " + host); },
                                 [&](const std::string& host) { events.push_back("ask " + host); });
    fetch::DownloadResult r = fetch::download_image(url("/moved.jpg"), planned("busy"));
    EXPECT_FALSE(r.success);
    const std::string host = fetch::host_key(url("/"));
    // Traced: the 429 is told and then asked about, the 500 is only asked about, the 503 is told
    // and asked about, and the last 429 is told with no question after it because no retry is
    // left. The redirect adds no event.
    const std::vector<std::string> expected = {"told " + host, "ask " + host, "ask " + host,
                                               "told " + host, "ask " + host, "told " + host};
    EXPECT_EQ(events, expected);
}

TEST_F(DownloadFailureTest, RedirectsAreFollowedAndTheirTargetsRetried) {
    // The first hop uses a relative target and the second an absolute one, so both forms have to
    // be resolved.
    serve("/hop.jpg", Reply{302, "", "", {{"Location", "/next"}}});
    serve("/next", Reply{301, "", "", {{"Location", url("/final")}}});
    serve("/final", std::vector<Reply>{{503, "", ""}, {200, "image/gif", "GIF89a!"}});
    fetch::DownloadResult r = fetch::download_image(url("/hop.jpg"), planned("r"));
    ASSERT_TRUE(r.success) << r.error_msg;
    // The extension comes from the final answer, not from the ".jpg" of the address first asked
    // for.
    EXPECT_EQ(r.image_path, planned("r.gif"));
    EXPECT_EQ(hits("GET", "/final"), 2);
}

TEST_F(DownloadFailureTest, RedirectsToOtherSchemesAndEndlessRedirectsFail) {
    const std::pair<const char*, const char*> cases[] = {
        {"/ftp.jpg", "ftp://127.0.0.1/x.jpg"},
        {"/file.jpg", "file:///etc/hostname"},
        {"/loop.jpg", "/loop.jpg"},
    };
    for (const auto& [path, target] : cases) {
        SCOPED_TRACE(path);
        serve(path, Reply{302, "", "", {{"Location", target}}});
        log_.clear();
        fetch::DownloadResult r = fetch::download_image(url(path), planned("x"));
        expect_failure(r, fetch::DownloadFailure::Other, "下载图片时出错: ");
        EXPECT_FALSE(fs::exists(planned("x.jpg")));
        EXPECT_EQ(r.image_path, planned("x"));
    }
    // The first request and 30 followed redirects make 31. Retrying the failed chain would push
    // the count higher.
    EXPECT_EQ(hits("GET", "/loop.jpg"), 31);
}

TEST_F(DownloadFailureTest, RefusedConnectionIsRetriedThenFails) {
    std::string address = "http://127.0.0.1:" + std::to_string(closed_loopback_port()) + "/a.jpg";
    std::vector<std::string> told;
    // Stays registered underneath the inner listener. Had both been told, "outer" would show up in
    // the list compared below.
    fetch::RetryListener outer([&](const fetch::RetryNotice&) { told.push_back("outer"); });
    fetch::DownloadResult r;
    {
        // The latest listener of the thread is the one told.
        fetch::RetryListener listener([&](const fetch::RetryNotice& n) {
            // Lengths are in bytes: the four Chinese characters take 3 each in UTF-8 and the colon
            // and space add 2, so 14 keeps exactly the prefix and drops the variable reason.
            told.push_back(std::to_string(n.retry) + " " + n.reason.substr(0, 14));
        });
        r = fetch::download_image(address, planned("a.jpg"));
    }
    EXPECT_EQ(told, (std::vector<std::string>{"1 连接失败: ", "2 连接失败: ", "3 连接失败: "}));
    // Four attempts failed, yet a single error line is expected: retries go to the listener, not
    // to the error log.
    expect_failure(r, fetch::DownloadFailure::Connection, "连接失败: ");
    EXPECT_EQ(r.image_path, planned("a.jpg"));
}

TEST_F(DownloadFailureTest, NoAnswerWithinTheReadTimeOutIsRetried) {
    adjust_settings(
        [](fetch::FetchSettings& s) { s.download_read_timeout = std::chrono::milliseconds(150); });
    RawHttpServer silent([](RawConnection& c) {
        c.read_head();
        c.read_head();  // holds the connection until the client gives up
    });
    fetch::DownloadResult r = fetch::download_image(silent.url("/a.jpg"), planned("a.jpg"));
    expect_failure(r, fetch::DownloadFailure::Timeout, "请求超时: ");
    // One connection for the first attempt and one for each of the three retries.
    EXPECT_EQ(silent.connections(), 4);
}

TEST_F(DownloadFailureTest, BodyThatStopsKeepsThePartAndIsNotRetried) {
    adjust_settings(
        [](fetch::FetchSettings& s) { s.download_read_timeout = std::chrono::milliseconds(200); });
    // Well short of the 100000 bytes the header promises, so the client can tell that the body is
    // incomplete.
    const std::string part = jpeg_body(20000);
    struct Case {
        const char* name;
        bool hold;  // the server keeps the connection open; else it closes it
        fetch::DownloadFailure kind;
        const char* error;
    };
    const Case cases[] = {
        {"stall: the read time-out runs out", true, fetch::DownloadFailure::Timeout, "请求超时: "},
        {"broken connection", false, fetch::DownloadFailure::Connection, "连接失败: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawHttpServer server([&](RawConnection& conn) {
            conn.read_head();
            conn.send(
                "HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: 100000\r\n\r\n" +
                part);
            // Waiting for a second request keeps the connection open and silent, which ends in a
            // time-out. Without it the handler returns and the connection breaks in the middle of
            // the body.
            if (c.hold) conn.read_head();
        });
        const std::string name = c.hold ? "stalled" : "broken";
        log_.clear();
        fetch::DownloadResult r = fetch::download_image(server.url("/a.jpg"), planned(name));
        expect_failure(r, c.kind, c.error);
        // The result names the file as it would have been called when complete, although only the
        // ".part" file is on disk.
        EXPECT_EQ(r.image_path, planned(name + ".jpg"));
        EXPECT_FALSE(fs::exists(planned(name + ".jpg")));
        EXPECT_TRUE(read_file(planned(name + ".jpg.part")) == part)
            << "the part holds what arrived";
        // Once the body has begun a failure is final, unlike the silent server above, which is
        // asked four times.
        EXPECT_EQ(server.connections(), 1);
    }
}

TEST_F(DownloadFailureTest, SlowBodyThatKeepsComingIsNotCutOff) {
    // The whole body takes longer than the read time-out, but no gap does.
    adjust_settings(
        [](fetch::FetchSettings& s) { s.download_read_timeout = std::chrono::milliseconds(400); });
    const std::string body = jpeg_body(6000);
    RawHttpServer trickling([&](RawConnection& c) {
        c.read_head();
        c.send("HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: 6000\r\n\r\n");
        // Six pieces with 100 ms before each take about 600 ms, beyond the 400 ms time-out, while
        // each single wait stays far below it. A limit on the total time would cut this body off.
        for (size_t i = 0; i < body.size(); i += 1000) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            c.send(body.substr(i, 1000));
        }
    });
    fetch::DownloadResult r = fetch::download_image(trickling.url("/a.jpg"), planned("a.jpg"));
    ASSERT_TRUE(r.success) << r.error_msg;
    EXPECT_EQ(read_file(planned("a.jpg")), body);
}

TEST_F(DownloadFailureTest, CertificateThatDoesNotVerify) {
#ifdef _WIN32
    GTEST_SKIP() << NO_CERTIFICATE_PROOF_UNDER_WINE;
#else
    TlsCertificate cert;
    HttpServer tls(cert.cert_path(), cert.key_path());
    std::atomic<int> requests{0};
    tls.routes().Get(".*", [&](const httplib::Request&, httplib::Response& res) {
        ++requests;
        res.set_content(jpeg_body(100), "image/jpeg");
    });
    tls.start();
    fetch::DownloadResult r = fetch::download_image(tls.url("/a.jpg"), planned("a.jpg"));
    expect_failure(r, fetch::DownloadFailure::Tls, "SSL连接失败: ");
    // Verification fails during the handshake, before a request is sent, so the route is never
    // reached.
    EXPECT_EQ(requests, 0);

    // Trusting its authority lets the same download through.
    adjust_settings([&](fetch::FetchSettings& s) { s.ca_bundle = cert.cert_path(); });
    log_.clear();
    r = fetch::download_image(tls.url("/a.jpg"), planned("a.jpg"));
    EXPECT_TRUE(r.success) << r.error_msg;
    EXPECT_EQ(r.kind, fetch::DownloadFailure::None);
    EXPECT_EQ(read_file(planned("a.jpg")), jpeg_body(100));
#endif
}

TEST_F(DownloadFailureTest, FolderThatCannotBeCreated) {
    serve("/a.jpg", Reply{200, "image/jpeg", jpeg_body(100)});
    // A regular file stands where a folder is needed, so creating "sub" beneath it has to fail.
    write_file(dir_ / "file.txt", "x");
    std::string path = (dir_ / "file.txt" / "sub" / "a.jpg").u8string();
    fetch::DownloadResult r = fetch::download_image(url("/a.jpg"), path);
    expect_failure(r, fetch::DownloadFailure::File, "下载图片时出错: ");
    EXPECT_EQ(r.image_path, path);
    // The folder is tried before anything is requested, so the server sees nothing.
    EXPECT_EQ(hits("GET", "/a.jpg"), 0);
}

TEST_F(DownloadFailureTest, AddressThatCannotBeSplit) {
    // The bracket opens an IPv6 host and is never closed, so no host can be read from the address.
    fetch::DownloadResult r = fetch::download_image("http://[::1/a.jpg", planned("a.jpg"));
    expect_failure(r, fetch::DownloadFailure::Other, "下载图片时出错: ");
    EXPECT_EQ(r.image_path, planned("a.jpg"));
}

TEST_F(DownloadFailureTest, RefusalIsAnErrorStatusThatSaysSo) {
    // The job lists every failed download as a problem except a refusal.
    // Other failures whose text happens to carry the refusal's words count as
    // refusals too, as they always have.
    const fs::path blocked = dir_.path() / fs::u8path("禁止下载");
    write_file(blocked, "a file where a folder is wanted");
    struct Case {
        const char* name;
        std::string answer;  // the whole answer to the request
        std::string path;    // where the picture goes
        fetch::DownloadFailure kind;
    };
    // Ends the headers and announces an empty body, so the client need not wait for more. The 204
    // case goes without the length because that status has no body.
    const std::string empty_body = "Content-Length: 0\r\n\r\n";
    // The words reach the error text by different routes: the status line's reason phrase, a
    // redirect target that can't be split because of its open bracket, or the folder path. The 204
    // text holds only the number, so its phrase is lost and the kind stays Status. The folder case
    // would otherwise be a File failure, but the words take precedence.
    const Case cases[] = {
        {"403 saying so", "HTTP/1.1 403 禁止下载\r\n" + empty_body, planned("a"),
         fetch::DownloadFailure::Refused},
        {"451 saying so among other words", "HTTP/1.1 451 该图片禁止下载 (policy)\r\n" + empty_body,
         planned("a"), fetch::DownloadFailure::Refused},
        {"403 Forbidden", "HTTP/1.1 403 Forbidden\r\n" + empty_body, planned("a"),
         fetch::DownloadFailure::Status},
        {"204 saying so: no error status", "HTTP/1.1 204 禁止下载\r\n\r\n", planned("a"),
         fetch::DownloadFailure::Status},
        {"redirect target carrying the words",
         "HTTP/1.1 302 Found\r\nLocation: http://[禁止下载/x.jpg\r\n" + empty_body, planned("a"),
         fetch::DownloadFailure::Refused},
        {"folder path carrying the words", "HTTP/1.1 200 OK\r\n" + empty_body,
         (blocked / "sub" / "a.jpg").u8string(), fetch::DownloadFailure::Refused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawHttpServer server([&](RawConnection& conn) {
            conn.read_head();
            conn.send(c.answer);
        });
        log_.clear();
        fetch::DownloadResult r = fetch::download_image(server.url("/a.jpg"), c.path);
        EXPECT_FALSE(r.success);
        EXPECT_EQ(r.kind, c.kind) << r.error_msg;
        // Checked both ways: a refusal must have the words in its text, and any other kind must
        // not.
        EXPECT_EQ(r.error_msg.find("禁止下载") != std::string::npos,
                  c.kind == fetch::DownloadFailure::Refused)
            << r.error_msg;
        EXPECT_EQ(log_.messages(Level::Error).size(), 1u);
    }
}

TEST(BackoffPause, GrowsExponentiallyFromTheFactor) {
    using std::chrono::milliseconds;
    // The pause doubles with each retry: 1000 ms times 2 to the power of retry minus 1, so the
    // third waits 1000 × 4 = 4000 ms.
    const std::pair<int, milliseconds> cases[] = {
        {1, milliseconds(1000)}, {2, milliseconds(2000)}, {3, milliseconds(4000)}};
    for (const auto& [retry, pause] : cases)
        EXPECT_EQ(fetch::detail::backoff_pause(milliseconds(1000), retry), pause) << retry;
}

// A request called off during a retry's pause ends there: no more attempts.
TEST_F(DownloadFailureTest, CalledOffDuringARetryPauseEndsWithoutMoreAttempts) {
    // Long enough that a pause which ignored the stop would hold the test up for a minute.
    adjust_settings([](fetch::FetchSettings& s) { s.backoff_factor = std::chrono::seconds(60); });
    serve("/busy.jpg", Reply{503, "text/html", "busy"});
    // Declared before the scope and the listener that use it, so it is destroyed after them.
    std::atomic<bool> off{false};
    fetch::CancelScope scope(off);
    // The listener is told before the pause is over, so the flag is set while the retry is still
    // to come.
    fetch::RetryListener listener([&](const fetch::RetryNotice&) { off = true; });
    fetch::DownloadResult r = fetch::download_image(url("/busy.jpg"), planned("b"));
    EXPECT_FALSE(r.success);
    // The stop decides the kind, not the 503 that led to the pause.
    EXPECT_EQ(r.kind, fetch::DownloadFailure::Other);
    EXPECT_EQ(r.error_msg, "下载已取消");
    EXPECT_EQ(hits("GET", "/busy.jpg"), 1);
    EXPECT_FALSE(fs::exists(planned("b")));
}

TEST(RetryLine, SaysWhichRetryWhyAndWhenInSeconds) {
    // Halves round up: 1250 ms is shown as 1.3, where printing 1.25 directly to one decimal would
    // usually give 1.2. A single millisecond still shows as 0.0.
    const std::pair<long long, const char*> cases[] = {{0, "0.0"},    {1, "0.0"},    {500, "0.5"},
                                                       {1000, "1.0"}, {1250, "1.3"}, {4000, "4.0"}};
    for (const auto& [ms, seconds] : cases) {
        // The total of 3 retries is set but does not appear in the line, which gives only the
        // number of this one.
        fetch::RetryNotice n{2, 3, std::chrono::milliseconds(ms), "HTTP 503 Service Unavailable"};
        EXPECT_EQ(
            fetch::retry_line(n),
            std::string("第 2 次重试…（HTTP 503 Service Unavailable，") + seconds + " 秒后）");
    }
}

}  // namespace vantorix::testing
