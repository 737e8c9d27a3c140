// A job keeps its connections: the probe and the download of a link, and
// the links after it to the same host, go over connections already open,
// never more of them than links worked on at once, with the same requests
// as ever.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "job/process_xlsx.h"
#include "tests/job/recording_reporter.h"
#include "tests/job/workbook_fixture.h"
#include "tests/support/fast_fetch.h"
#include "tests/support/kept_connection_host.h"

using namespace vantorix;
namespace vt = vantorix::testing;

namespace {

constexpr int LINKS = 12;

class JobConnections : public ::testing::TestWithParam<int> {};

}  // namespace

TEST_P(JobConnections, LinksShareConnectionsAndAskTheSameRequests) {
    const int parallel = GetParam();
    vt::TempDir dir;
    vt::FastFetch fast;
    // A photo from Pillow, served at every path.
    vt::make_workbook(
        {{"pictures",
          {{{"path", (dir / "p.jpg").u8string()}, {"size", {64, 48}}, {"format", "JPEG"}}}}},
        dir);
    vt::KeptConnectionHost host(vt::Keep::Open, vt::read_file(dir / "p.jpg"));

    // Addresses without a picture extension: each is probed before it is
    // fetched.
    nlohmann::json cells = {{"A1", "pic"}};
    for (int i = 0; i < LINKS; ++i)
        cells["A" + std::to_string(i + 2)] = host.url("/p/" + std::to_string(i));
    const std::string input = (dir / "links.xlsx").u8string();
    vt::make_workbook({{"path", input}, {"sheets", {{{"title", "S"}, {"cells", cells}}}}}, dir);

    vt::RecordingReporter r;
    job::JobParams params{"100", false, ""};
    params.parallel = parallel;
    job::WorkbookJob job(input, dir.str(), params, r);
    job.run();
    ASSERT_TRUE(r.success) << r.message;
    ASSERT_FALSE(r.statuses.empty());
    EXPECT_EQ(r.statuses.back().success, LINKS);

    // The job's probe, the download's own probe, then the download.
    for (int i = 0; i < LINKS; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(host.count("HEAD /p/" + std::to_string(i)), 2);
        EXPECT_EQ(host.count("GET /p/" + std::to_string(i)), 1);
    }
    EXPECT_EQ(host.requests().size(), 3u * LINKS);
    EXPECT_GE(host.connections(), 1);
    EXPECT_LE(host.connections(), parallel);
}

INSTANTIATE_TEST_SUITE_P(OneAtATimeAndAhead, JobConnections, ::testing::Values(1, 6));
