/*
 * Runs one job on a ProcessThread against a local picture server and records what its three
 * signals deliver. Each slot turns its signal into a line of text in one shared list, so the order
 * across different signals can be checked. An event loop on the main thread receives them until
 * shortly after the finish signal, and the expectations are checked once the worker has ended.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include "job/process_thread.h"
#include "tests/job/picture_server.h"
#include "tests/job/workbook_fixture.h"

using namespace vantorix;
namespace vt = vantorix::testing;

// The three signals arrive on the receiver's thread, in the order sent, with
// exactly one finish as the last.
TEST(ProcessThread, SignalsArriveQueuedInOrderWithOneFinishLast) {
    vt::TempDir dir;
    vt::PictureServer server;
    auto input = (dir / "in.xlsx").u8string();
    vt::make_workbook(
        {{"path", input},
         {"sheets",
          {{{"title", "S"},
            {"cells", {{"B2", server.url("/a.png")}, {"B3", server.url("/photo.jpg")}}}}}}},
        dir);

    // The connections below must be made before start(), or the first signals would have no
    // receiver.
    job::ProcessThread thread(QString::fromStdString(input), QString::fromStdString(dir.str()),
                              job::JobParams{"50", false, ""});
    std::vector<std::string> events;
    bool wrong_thread = false;
    QEventLoop loop;
    // Runs in the slots. wrong_thread is only ever set and never cleared, so one delivery off the
    // main thread is enough to fail the test.
    auto note = [&](const std::string& e) {
        wrong_thread |= QThread::currentThread() != QCoreApplication::instance()->thread();
        events.push_back(e);
    };
    // Passing &loop as context makes Qt queue the call to the thread that loop lives in, the main
    // one. With no context object the lambda would run on the worker and touch events from there.
    QObject::connect(&thread, &job::ProcessThread::progress_signal, &loop,
                     [&](const QString& m) { note("progress:" + m.toStdString()); });
    QObject::connect(
        &thread, &job::ProcessThread::status_signal, &loop,
        [&](const job::JobStatus& s) { note("status:" + s.row + ":" + std::to_string(s.total)); });
    QObject::connect(&thread, &job::ProcessThread::finish_signal, &loop,
                     [&](bool ok, const QString& m, const QString& d) {
                         // The folder is reduced to whether it is given, since its name differs
                         // from run to run.
                         note(std::string("finish:") + (ok ? "true:" : "false:") + m.toStdString() +
                              ":" + (d.isEmpty() ? "" : "dir"));
                         QTimer::singleShot(200, &loop,
                                            &QEventLoop::quit);  // anything late would show
                     });
    // Upper limit of one minute, so that a job which never finishes fails the test instead of
    // hanging it.
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    thread.start();
    loop.exec();
    // The worker has to be over before thread goes out of scope, as Qt aborts when a running
    // QThread is destroyed.
    ASSERT_TRUE(thread.wait(10000));

    EXPECT_FALSE(wrong_thread);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), "finish:true:任务完成:dir");
    EXPECT_EQ(std::count_if(events.begin(), events.end(),
                            [](const std::string& e) { return e.rfind("finish:", 0) == 0; }),
              1);
    EXPECT_EQ(events.front(), "progress:使用默认重命名模式（行号_列号_工作表名）");
    std::vector<std::string> statuses;
    for (const auto& e : events)
        if (e.rfind("status:", 0) == 0) statuses.push_back(e);
    // Both links are in a sheet of three rows: row 2 of 3 is the first picture handled, row 3 of 3
    // the second.
    EXPECT_EQ(statuses, (std::vector<std::string>{"status:2/3:1", "status:3/3:2"}));
    // A status follows the picture's compression line and precedes the next cell's lines.
    auto first_status = std::find(events.begin(), events.end(), "status:2/3:1");
    EXPECT_EQ(*(first_status - 1), "progress:成功压缩图片");
    EXPECT_FALSE(thread.output_dir().isEmpty());
}

// A main of its own because the event loop, the timers and the thread check above need a
// QCoreApplication that lives for the whole run.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
