// The download's two hard limits: the decoded body's size and one attempt's
// whole duration. Both end the download without a retry and keep what
// arrived as "{picture}.part".
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "fetch/download_image.h"
#include "fetch/image_url.h"
#include "tests/fetch/download_fixture.h"
#include "tests/fetch/fetch_bodies.h"
#include "tests/support/http_raw_server.h"

namespace vantorix::testing {

using log::Level;
using std::chrono::milliseconds;
namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t MIB = 1024 * 1024;

// Sends `bytes` one at a time, `gap` apart, until the client goes away or
// the server stops.
void trickle(RawConnection& c, const std::string& bytes, milliseconds gap) {
    for (size_t i = 0;; i = (i + 1) % bytes.size()) {
        std::this_thread::sleep_for(gap);
        if (!c.send(bytes.substr(i, 1))) return;
    }
}

}  // namespace

class DownloadLimitsTest : public DownloadTest {
  protected:
    // Exactly one ERROR line, carrying the failure's text; a trace follows
    // it only for the general kind.
    void expect_logged_once(const fetch::DownloadResult& r, bool traced) {
        auto errors = log_.messages(Level::Error);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].rfind(r.error_msg, 0), 0u) << errors[0];
        EXPECT_EQ(errors[0].find("\nTraceback") != std::string::npos, traced) << errors[0];
    }
};

TEST_F(DownloadLimitsTest, ProgramDefaults) {
    fetch::FetchSettings defaults;
    EXPECT_EQ(defaults.max_body_bytes, 256 * MIB);
    EXPECT_EQ(defaults.max_download_time, std::chrono::minutes(30));
}

TEST_F(DownloadLimitsTest, BodyPastTheLimitIsCutOffThereWithoutRetry) {
    // 40 MB of decoded JPEG-looking bytes travel as a few tens of kilobytes.
    const std::string bomb = jpeg_body(4) + std::string(40 * MIB, '\0');
    struct Case {
        const char* name;
        Reply reply;
        std::uint64_t limit;
        const char* error;  // empty: success
    };
    const Case cases[] = {
        {"gzip bomb",
         {200, "image/jpeg", compress(bomb, true), {{"Content-Encoding", "gzip"}}},
         1 * MIB,
         "下载图片时出错: 响应内容超过 1 MB 上限，已停止下载"},
        {"deflate bomb, no type",
         {200, "", compress(bomb, false), {{"Content-Encoding", "deflate"}}},
         3 * MIB / 2,
         "下载图片时出错: 响应内容超过 1.5 MB 上限，已停止下载"},
        {"plain body one byte over",
         {200, "image/jpeg", jpeg_body(MIB + 1)},
         MIB,
         "下载图片时出错: 响应内容超过 1 MB 上限，已停止下载"},
        {"plain body exactly at the limit", {200, "image/jpeg", jpeg_body(MIB)}, MIB, ""},
        {"gzip body just under the limit",
         {200, "image/png", compress(jpeg_body(MIB - 1), true), {{"Content-Encoding", "gzip"}}},
         MIB,
         ""},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        adjust_settings([&](fetch::FetchSettings& s) { s.max_body_bytes = c.limit; });
        const std::string path = "/b" + std::to_string(n) + ".jpg";
        const std::string name = "b" + std::to_string(n++);
        serve(path, c.reply);
        log_.clear();
        fetch::DownloadResult r = fetch::download_image(url(path), planned(name));
        EXPECT_EQ(hits("GET", path), 1);
        const std::string ext = c.reply.type == "image/png" ? ".png" : ".jpg";
        EXPECT_EQ(r.image_path, planned(name + ext));
        if (*c.error == '\0') {
            EXPECT_TRUE(r.success) << r.error_msg;
            EXPECT_EQ(r.kind, fetch::DownloadFailure::None);
            EXPECT_LE(fs::file_size(r.image_path), c.limit);
            EXPECT_TRUE(log_.messages(Level::Error).empty());
            continue;
        }
        EXPECT_FALSE(r.success);
        EXPECT_EQ(r.kind, fetch::DownloadFailure::TooLarge);
        EXPECT_EQ(r.error_msg, c.error);
        expect_logged_once(r, true);
        // What came up to the limit stays on disk, under a name that says so.
        EXPECT_FALSE(fs::exists(r.image_path));
        EXPECT_EQ(fs::file_size(r.image_path + ".part"), c.limit);
        EXPECT_FALSE(log_.contains_prefix(Level::Info, "内容已写入文件"));
    }
}

TEST_F(DownloadLimitsTest, TricklingBodyIsStoppedAtTheTimeLimitWithoutRetry) {
    adjust_settings([](fetch::FetchSettings& s) {
        s.download_read_timeout = milliseconds(2000);  // never reached: bytes keep coming
        s.max_download_time = milliseconds(400);
    });
    RawHttpServer server([](RawConnection& c) {
        c.read_head();
        c.send("HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: 100000\r\n\r\n" +
               jpeg_body(10));
        trickle(c, "x", milliseconds(20));
    });
    fetch::DownloadResult r = fetch::download_image(server.url("/t.jpg"), planned("t"));
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.kind, fetch::DownloadFailure::Timeout);
    EXPECT_EQ(r.error_msg, "请求超时: 下载超过 0.4 秒仍未完成，已停止");
    expect_logged_once(r, false);
    EXPECT_EQ(server.connections(), 1);
    EXPECT_EQ(r.image_path, planned("t.jpg"));
    EXPECT_FALSE(fs::exists(r.image_path));
    const std::string part = read_file(r.image_path + ".part");
    EXPECT_GT(part.size(), 10u);
    EXPECT_EQ(part.substr(0, 10), jpeg_body(10));
}

TEST_F(DownloadLimitsTest, TricklingHeadIsStoppedAtTheTimeLimitInDownloadAndProbe) {
    adjust_settings([](fetch::FetchSettings& s) {
        s.download_read_timeout = milliseconds(2000);
        s.probe_read_timeout = milliseconds(2000);
        s.max_download_time = milliseconds(300);
    });
    RawHttpServer server([](RawConnection& c) {
        c.read_head();
        c.send("HTTP/1.1 200 OK\r\n");
        trickle(c, "X-Slow: abcdefghijklmnopqrstuvwxyz\r\n", milliseconds(20));
    });
    EXPECT_FALSE(fetch::check_if_image(server.url("/probe")));
    EXPECT_EQ(server.connections(), 1);
    EXPECT_TRUE(log_.contains(Level::Error, "HEAD请求失败: 下载超过 0.3 秒仍未完成，已停止"));

    log_.clear();
    fetch::DownloadResult r = fetch::download_image(server.url("/h.jpg"), planned("h.jpg"));
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.kind, fetch::DownloadFailure::Timeout);
    EXPECT_EQ(r.error_msg, "请求超时: 下载超过 0.3 秒仍未完成，已停止");
    expect_logged_once(r, false);
    EXPECT_EQ(server.connections(), 2);  // one each: neither is retried
    EXPECT_FALSE(fs::exists(planned("h.jpg")));
}

}  // namespace vantorix::testing
