// The read-ahead on its own: work done in list order into its scratch
// folder, a cell out of order ending it, and nothing left when the job
// stops before the cells ahead were reached.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "fetch/connection_pool.h"
#include "job/read_ahead.h"
#include "tests/job/picture_server.h"
#include "tests/support/fast_fetch.h"
#ifndef _WIN32
#include "tests/support/h2_host.h"
#endif
#include "tests/support/temp_dir.h"
#include "tests/support/tls_certificate.h"
#include "tests/support/windows_skips.h"

using namespace vantorix;
namespace vt = vantorix::testing;
namespace fs = std::filesystem;

TEST(ReadAhead, TakesCellsInOrderAndLeavesNothingBehind) {
    // Everything the handlers use comes before the server: they may still
    // run while it stops.
    const std::string png = vt::encode_picture(40, 30, ".png");
    std::atomic<int> gets{0};
    vt::LoopbackServer server;
    server.routes().Get(R"(/p\d+\.png)", [&](const httplib::Request&, httplib::Response& res) {
        ++gets;
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        res.set_content(png, "image/png");
    });
    server.start();

    std::vector<job::LinkCell> links;
    for (int i = 0; i < 8; ++i)
        links.push_back({0, i + 1, 2, server.url("/p" + std::to_string(i) + ".png")});
    vt::TempDir dir;
    {
        job::ReadAhead ahead(links, dir.str(), job::read_ahead_limits(3));
        std::shared_ptr<job::AheadLink> first = ahead.take(links[0]);
        ASSERT_TRUE(first);
        EXPECT_TRUE(first->check_done);
        EXPECT_TRUE(first->is_picture);
        first->wait_for(job::AheadStage::finished);
        ASSERT_TRUE(first->downloaded);
        EXPECT_TRUE(first->download.success) << first->download.error_msg;
        // Stand-ins carry the extension the real name will have, inside the
        // cell's own folder under the job folder.
        EXPECT_EQ(first->download.image_path, first->download_stand_in + ".png");
        EXPECT_EQ(fs::u8path(first->folder).parent_path().parent_path(), dir.path());
        ASSERT_TRUE(first->compressed);
        EXPECT_TRUE(first->compression.success);
        EXPECT_TRUE(fs::exists(first->compression.output_path));
        // Its records were held, not written.
        EXPECT_FALSE(first->download_records.empty());

        const std::string folder = first->folder;
        first.reset();
        EXPECT_FALSE(fs::exists(folder));

        // A cell other than the next one ends the read-ahead for good.
        EXPECT_EQ(ahead.take(links[2]), nullptr);
        EXPECT_EQ(ahead.take(links[1]), nullptr);
    }
    // Cells never taken leave no trace once the read-ahead is gone.
    EXPECT_TRUE(fs::is_empty(dir.path()));
    EXPECT_GE(gets.load(), 1);
}

// A download retried ahead tells its retries to the job waiting for it as
// they happen, not once it is over.
TEST(ReadAhead, RetriesReachTheWaitingJobWhileTheDownloadGoesOn) {
    // Everything the handlers use comes before the server: they may still
    // run while it stops.
    const std::string png = vt::encode_picture(40, 30, ".png");
    std::mutex mutex;
    std::condition_variable changed;
    int gets = 0, lines_seen = 0;
    bool answered_after_lines = false;
    vt::LoopbackServer server;
    server.routes().Get("/busy.png", [&](const httplib::Request&, httplib::Response& res) {
        std::unique_lock<std::mutex> lock(mutex);
        if (++gets <= 2) {
            res.status = 503;
            res.set_content("busy", "text/plain");
            return;
        }
        // The last answer waits until the job has shown both retries.
        answered_after_lines =
            changed.wait_for(lock, std::chrono::seconds(10), [&] { return lines_seen == 2; });
        res.set_content(png, "image/png");
    });
    server.start();

    const std::vector<job::LinkCell> links = {{0, 2, 2, server.url("/busy.png")}};
    vt::TempDir dir;
    job::ReadAhead ahead(links, dir.str(), job::read_ahead_limits(2));
    std::shared_ptr<job::AheadLink> link = ahead.take(links[0]);
    ASSERT_TRUE(link);
    std::vector<std::string> lines;
    link->wait_for(job::AheadStage::finished, [&](const std::string& line) {
        lines.push_back(line);
        std::lock_guard<std::mutex> lock(mutex);
        ++lines_seen;
        changed.notify_all();
    });
    EXPECT_EQ(lines,
              (std::vector<std::string>{"第 1 次重试…（HTTP 503 Service Unavailable，0.0 秒后）",
                                        "第 2 次重试…（HTTP 503 Service Unavailable，0.0 秒后）"}));
    EXPECT_TRUE(answered_after_lines);
    ASSERT_TRUE(link->downloaded);
    EXPECT_TRUE(link->download.success) << link->download.error_msg;
}

// Stopping the read-ahead calls off the downloads under way: they are for
// cells the job will not reach, and the job should not wait for them.
TEST(ReadAhead, StoppingCallsOffTheDownloadsUnderWay) {
    // Everything the handlers use comes before the server: they may still
    // run while it stops.
    const std::string png = vt::encode_picture(40, 30, ".png");
    std::atomic<int> started{0}, called_off{0}, completed{0};
    vt::LoopbackServer server;
    server.routes().Get(R"(/slow\d\.png)", [&](const httplib::Request&, httplib::Response& res) {
        ++started;
        res.set_chunked_content_provider(
            "image/png", [&, sent = std::size_t(0)](std::size_t, httplib::DataSink& sink) mutable {
                // The picture's first bytes, then a trickle that would take
                // a minute.
                if (sent == 0) {
                    sent = png.size() / 2;
                    return sink.write(png.data(), sent);
                }
                for (int i = 0; i < 600; ++i) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    if (!sink.is_writable() || !sink.write("\0", 1)) {
                        ++called_off;
                        return false;
                    }
                }
                ++completed;
                sink.done();
                return true;
            });
    });
    server.start();

    const std::vector<job::LinkCell> links = {{0, 2, 2, server.url("/slow1.png")},
                                              {0, 3, 2, server.url("/slow2.png")}};
    vt::TempDir dir;
    {
        job::ReadAhead ahead(links, dir.str(), job::read_ahead_limits(2));
        for (int i = 0; i < 3000 && started < 2; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(started.load(), 2);
    }
    // The read-ahead is gone: both transfers were dropped by the client.
    for (int i = 0; i < 3000 && called_off < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(called_off.load(), 2);
    EXPECT_EQ(completed.load(), 0);
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

// A probe that a host answered 429 or 503 says nothing of the address: the
// cell is left to the job's turn, where it is checked again. A probe that
// got an answer is kept, picture or not.
TEST(ReadAhead, AProbeRefusedAsBusyIsLeftToTheTurn) {
    vt::LoopbackServer server;
    server.routes().Get("/busy", [](const httplib::Request&, httplib::Response& res) {
        res.status = 503;
        res.set_content("<h1>busy</h1>", "text/html");
    });
    server.routes().Get("/page", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("<p>no picture</p>", "text/html");
    });
    server.start();

    const std::vector<job::LinkCell> links = {{0, 1, 2, server.url("/busy")},
                                              {0, 2, 2, server.url("/page")}};
    vt::TempDir dir;
    job::ReadAhead ahead(links, dir.str(), job::read_ahead_limits(2));
    EXPECT_EQ(ahead.take(links[0]), nullptr);
    std::shared_ptr<job::AheadLink> page = ahead.take(links[1]);
    ASSERT_TRUE(page);
    EXPECT_TRUE(page->check_done);
    EXPECT_FALSE(page->is_picture);
}

// Once a host has answered over HTTP/2, more of its links are fetched at
// once than `parallel`, all over one connection.
TEST(ReadAhead, FetchesMoreAtOnceFromAnHttp2HostOverOneConnection) {
#ifdef _WIN32
    GTEST_SKIP() << vt::NO_HTTP2_UNDER_WINE;
#else
    vt::TlsCertificate cert;
    vt::FastFetch fast(std::chrono::milliseconds(5000),
                       [&](fetch::FetchSettings& s) { s.ca_bundle = cert.cert_path(); });
    const std::string jpeg = vt::encode_picture(40, 30, ".jpg");
    vt::H2Host host(cert, jpeg, 150);
    std::vector<job::LinkCell> links;
    for (int i = 0; i < 16; ++i)
        links.push_back({0, i + 1, 2, host.url("/p/" + std::to_string(i) + ".jpg")});
    const job::ReadAheadLimits limits = job::read_ahead_limits(2);
    ASSERT_GT(limits.multiplexed, limits.parallel);
    vt::TempDir dir;
    {
        fetch::ConnectionPool pool;
        job::ReadAhead ahead(links, dir.str(), limits, &pool);
        for (const auto& cell : links) {
            std::shared_ptr<job::AheadLink> link = ahead.take(cell);
            ASSERT_TRUE(link);
            link->wait_for(job::AheadStage::finished);
            ASSERT_TRUE(link->downloaded);
            EXPECT_TRUE(link->download.success) << link->download.error_msg;
        }
    }
    EXPECT_EQ(host.requests().size(), links.size());
    EXPECT_EQ(host.connections(), 1);
    EXPECT_GT(host.most_streams_at_once(), limits.parallel);
#endif
}
