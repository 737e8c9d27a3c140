// The body gate: a download asks it before writing each piece of its body;
// the gate's waits are not the server's stalls, and its "no" gives the
// download up. And a body that meets a full disk names the picture it was
// to become, not its temporary file.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "fetch/body_gate.h"
#include "fetch/download_image.h"
#include "tests/fetch/download_fixture.h"
#include "tests/fetch/fetch_bodies.h"
#include "tests/support/small_disk.h"

namespace vantorix::testing {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

using BodyGateTest = DownloadTest;

TEST_F(BodyGateTest, WaitsCountTowardNoTimeOut) {
    // The gate holds the body back three times as long as both the read
    // time-out and the whole-transfer limit allow a stall.
    adjust_settings([](fetch::FetchSettings& s) {
        s.download_read_timeout = milliseconds(200);
        s.max_download_time = milliseconds(1000);
    });
    const std::string body = jpeg_body(300000);
    serve("/p.jpg", Reply{200, "image/jpeg", body});
    std::size_t seen = 0;
    int pieces = 0;
    fetch::BodyGate gate([&](std::size_t bytes) {
        if (pieces++ < 5) std::this_thread::sleep_for(milliseconds(600));
        seen += bytes;
        return true;
    });
    const fetch::DownloadResult r = fetch::download_image(url("/p.jpg"), planned("p.jpg"));
    ASSERT_TRUE(r.success) << r.error_msg;
    EXPECT_EQ(seen, body.size());
    EXPECT_EQ(read_file(r.image_path), body);
    EXPECT_EQ(hits("GET", "/p.jpg"), 1);
}

TEST_F(BodyGateTest, NoGivesTheDownloadUpWithoutARetry) {
    // The first answer comes late, so that the rest of the body has arrived
    // whole by then: the gate is still asked piece by piece.
    serve("/p.jpg", Reply{200, "image/jpeg", jpeg_body(200000)});
    std::size_t seen = 0;
    fetch::BodyGate gate([&](std::size_t bytes) {
        if (seen == 0) std::this_thread::sleep_for(milliseconds(300));
        if (seen > 100000) return false;
        seen += bytes;
        return true;
    });
    const fetch::DownloadResult r = fetch::download_image(url("/p.jpg"), planned("p.jpg"));
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.error_msg.rfind("下载图片时出错: ", 0), 0u) << r.error_msg;
    EXPECT_EQ(entry_at(dir_ / "p.jpg"), "nothing");
    EXPECT_EQ(hits("GET", "/p.jpg"), 1);
    // Only the gate's own thread is asked: another thread's download is not.
    std::thread other([&] {
        const fetch::DownloadResult whole = fetch::download_image(url("/p.jpg"), planned("q.jpg"));
        EXPECT_TRUE(whole.success) << whole.error_msg;
    });
    other.join();
}

TEST_F(BodyGateTest, FullDiskNamesThePicture) {
    SmallDisk disk(1 << 20);
    VANTORIX_SKIP_WITHOUT(disk);
    disk.fill("filler.bin");
    // Bodies that fill a chunk, and one too small for that, written at the end.
    for (std::size_t size : {std::size_t(300000), std::size_t(3000)}) {
        SCOPED_TRACE(size);
        serve("/p.jpg", Reply{200, "image/jpeg", jpeg_body(size)});
        const std::string path = (disk.path() / "p.jpg").u8string();
        const fetch::DownloadResult r = fetch::download_image(url("/p.jpg"), path);
        EXPECT_FALSE(r.success);
        EXPECT_EQ(r.kind, fetch::DownloadFailure::File);
        EXPECT_EQ(r.error_msg, "下载图片时出错: [Errno " + std::to_string(ENOSPC) + "] " +
                                   std::strerror(ENOSPC) + ": '" + path + "'");
        EXPECT_EQ(entry_at(path), "nothing");
        for (const auto& name : names_in(disk.path()))
            EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
        std::error_code ec;
        fs::remove(path + ".part", ec);
    }
}

}  // namespace vantorix::testing
