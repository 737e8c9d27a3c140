// The read-ahead on its own: work done in list order into its scratch
// folder, a cell out of order ending it, and nothing left when the job
// stops before the cells ahead were reached.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "job/read_ahead.h"
#include "tests/job/picture_server.h"
#include "tests/support/temp_dir.h"

using namespace vantorix;
namespace vt = vantorix::testing;
namespace fs = std::filesystem;

TEST(ReadAhead, TakesCellsInOrderAndLeavesNothingBehind) {
    vt::LoopbackServer server;
    const std::string png = vt::encode_picture(40, 30, ".png");
    std::atomic<int> gets{0};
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
        std::unique_ptr<job::AheadLink> first = ahead.take(links[0]);
        ASSERT_TRUE(first);
        EXPECT_TRUE(first->is_picture);
        ASSERT_TRUE(first->downloaded);
        EXPECT_TRUE(first->download.success) << first->download.error_msg;
        // Stand-ins carry the extension the real name will have, inside the
        // cell's own folder under the job folder.
        EXPECT_EQ(first->download.image_path, first->download_stand_in + ".png");
        EXPECT_EQ(fs::path(first->folder).parent_path().parent_path(), dir.path());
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
