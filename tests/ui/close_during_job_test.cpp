// Closing the window while a job runs: the box that asks what becomes of
// the job, "继续处理" keeping the window and the job, "停止并保存" calling
// off the download at hand, saving what is done, saying what was saved and
// where, and closing the window; real jobs against a loopback picture
// server whose pictures can be held back. Also what the window shows while
// the job waits for a held picture.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QRegularExpression>
#include <QTextEdit>
#include <QTimer>
#include <QtTest/QTest>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <set>
#include <thread>

#include "tests/job/workbook_fixture.h"
#include "tests/support/fast_fetch.h"
#include "tests/support/http_server.h"
#include "tests/ui/ui_fixture.h"
#include "tests/ui/window_peer.h"
#include "ui/vantorix_app.h"

using namespace vantorix;
using vantorix::testing::AppDir;
using vantorix::testing::BoxWatcher;
using vantorix::testing::button_with_text;
using vantorix::testing::TempDir;
namespace fs = std::filesystem;

namespace {

// "/p1.png" answers at once; every other "/pN.png" waits while held (for
// at most 20 seconds).
class HeldPictures {
  public:
    HeldPictures() {
        for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY"})
            unsetenv(name);
        QImage image(120, 60, QImage::Format_RGB32);
        image.fill(QColor(200, 90, 40));
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        png_ = bytes.toStdString();
        server_.routes().Get(R"(/p(\d+)\.png)",
                             [this](const httplib::Request& req, httplib::Response& res) {
                                 if (req.matches[1] != "1")
                                     for (int i = 0; i < 20000 && held_; ++i)
                                         std::this_thread::sleep_for(std::chrono::milliseconds(1));
                                 res.set_content(png_, "image/png");
                             });
        server_.start();
    }
    std::string url(int n) const { return server_.url("/p" + std::to_string(n) + ".png"); }
    void release() { held_ = false; }

  private:
    std::string png_;
    std::atomic<bool> held_{true};
    vantorix::testing::FastFetch fast_{std::chrono::milliseconds(25000)};
    vantorix::testing::HttpServer server_;
};

class CloseDuringJob : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_.accept_agreement();
        window_ = std::make_unique<ui::VantorixApp>();
    }

    ui::WindowTestPeer p() { return ui::WindowTestPeer(*window_); }

    // Sheet "S" with the links /p1.png to /p4.png in B2:B5; starts its job
    // and waits until the job has placed the first picture. The window's
    // job works ahead: it then waits at the second cell for its held picture.
    void start_job(HeldPictures& pictures) {
        workbook_ = (work_ / "进行中.xlsx").u8string();
        nlohmann::json cells;
        for (int n = 1; n <= 4; ++n) cells["B" + std::to_string(n + 1)] = pictures.url(n);
        vantorix::testing::make_workbook(
            {{"path", workbook_}, {"sheets", {{{"title", "S"}, {"cells", cells}}}}}, work_);
        window_->desktop.open_file_name = [this](QWidget*, const QString&, const QString&) {
            return QString::fromStdString(workbook_);
        };
        p().file_btn->click();
        window_->show();
        window_->start_process();
        ASSERT_TRUE(p().process_thread());
        ASSERT_TRUE(QTest::qWaitFor([&] { return p().counters().success_count == 1; }, 30000));
    }

    // The saved workbook in the one job folder, whose name begins with
    // `prefix`; empty when there is not exactly one.
    fs::path saved_path(const std::string& prefix = "进行中_处理完成_") {
        std::vector<fs::path> books;
        for (const auto& e : fs::recursive_directory_iterator(work_.path()))
            if (e.path().extension() == ".xlsx" && e.path().filename() != "进行中.xlsx")
                books.push_back(e.path());
        EXPECT_EQ(books.size(), 1u);
        if (books.size() != 1) return fs::path();
        EXPECT_EQ(books[0].filename().u8string().rfind(prefix, 0), 0u) << books[0];
        return books[0];
    }
    // The saved workbook, read back by openpyxl.
    nlohmann::json saved_workbook(const std::string& prefix = "进行中_处理完成_") {
        const fs::path book = saved_path(prefix);
        if (book.empty()) return nlohmann::json::object();
        return vantorix::testing::read_back(book.u8string());
    }

    AppDir dir_;
    TempDir work_;
    std::string workbook_;
    std::unique_ptr<ui::VantorixApp> window_;
};

}  // namespace

TEST_F(CloseDuringJob, KeepWorkingCancelsTheCloseAndTheJobFinishesAsUsual) {
    HeldPictures pictures;
    ASSERT_NO_FATAL_FAILURE(start_job(pictures));

    // A Start that still arrives while the job runs starts nothing and
    // changes nothing.
    job::ProcessThread* running = p().process_thread();
    const QString log_before = p().result_text->toPlainText();
    window_->start_process();
    EXPECT_EQ(p().process_thread(), running);
    EXPECT_EQ(p().status_label->text(), "处理中...");
    EXPECT_EQ(p().result_text->toPlainText(), log_before);
    EXPECT_EQ(p().counters().success_count, 1);
    EXPECT_FALSE(p().start_btn->isEnabled());

    QString title;
    std::map<QString, QMessageBox::ButtonRole> roles;
    QString default_text, escape_text;
    int text_pixels = 0;
    BoxWatcher ask([&](QMessageBox* box) {
        title = box->windowTitle();
        for (auto* b : box->buttons()) roles[b->text()] = box->buttonRole(b);
        default_text = box->defaultButton() ? box->defaultButton()->text() : QString();
        escape_text = box->escapeButton() ? box->escapeButton()->text() : QString();
        for (auto* label : box->findChildren<QLabel*>())
            if (label->text() == box->text()) text_pixels = label->font().pixelSize();
        button_with_text(box, "继续处理")->click();
    });
    EXPECT_FALSE(window_->close());
    ASSERT_TRUE(ask.seen());
    EXPECT_EQ(title, "任务正在进行");
    EXPECT_EQ(roles,
              (std::map<QString, QMessageBox::ButtonRole>{{"停止并保存", QMessageBox::AcceptRole},
                                                          {"继续处理", QMessageBox::RejectRole}}));
    EXPECT_EQ(default_text, "继续处理");
    EXPECT_EQ(escape_text, "继续处理");
    EXPECT_EQ(text_pixels, 14);  // the result boxes' style
    EXPECT_TRUE(window_->isVisible());
    EXPECT_EQ(p().status_label->text(), "处理中...");

    pictures.release();
    BoxWatcher done([](QMessageBox* box) { button_with_text(box, "取消")->click(); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return p().start_btn->isEnabled(); }, 60000));
    EXPECT_TRUE(done.seen());  // the usual completion box
    EXPECT_EQ(p().status_label->text(), "处理完成!");
    EXPECT_TRUE(window_->isVisible());
    const auto back = saved_workbook();
    ASSERT_FALSE(back.empty());
    EXPECT_EQ(back["sheets"][0]["images"].size(), 4u);
    // No box once the job has finished.
    EXPECT_TRUE(window_->close());
}

TEST_F(CloseDuringJob, StopAndSaveCallsOffTheDownloadAndSaysWhatWasSavedBeforeClosing) {
    HeldPictures pictures;
    ASSERT_NO_FATAL_FAILURE(start_job(pictures));

    BoxWatcher ask([](QMessageBox* box) { button_with_text(box, "停止并保存")->click(); });
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_FALSE(window_->close());  // not yet: the job saves first
    ASSERT_TRUE(ask.seen());
    EXPECT_TRUE(window_->isVisible());
    EXPECT_EQ(p().status_label->text(), "正在停止...");
    // Closing again while the job stops asks nothing and waits.
    EXPECT_FALSE(window_->close());

    // B3's picture stays held back: the stop calls its download off. Then
    // one box says what was saved, where; closing the window while it is
    // open changes nothing.
    QString title, text;
    bool closed_under_box = true;
    std::chrono::steady_clock::time_point shown;
    QString state_under_box;
    BoxWatcher stopped([&](QMessageBox* box) {
        shown = std::chrono::steady_clock::now();
        state_under_box = p().status_label->text();
        title = box->windowTitle();
        text = box->text();
        closed_under_box = window_->close();
        button_with_text(box, "确定")->click();
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window_->isVisible(); }, 60000));
    ASSERT_TRUE(stopped.seen());
    const double seconds = std::chrono::duration<double>(shown - asked).count();
    std::printf("[ measured ] %.2f s from \"停止并保存\" to the box\n", seconds);
    EXPECT_LT(seconds, 10.0);  // the goal is 2 s beyond the save
    EXPECT_EQ(title, "任务已停止");
    EXPECT_EQ(state_under_box, "已停止");  // not "处理完成!": the job did not finish
    EXPECT_FALSE(closed_under_box);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    ASSERT_TRUE(p().process_thread()->wait(30000));
    EXPECT_TRUE(p().result_text->toPlainText().contains("任务已停止：剩余的单元格未处理"));

    // The box names the partial result, its job folder, and the link cells
    // done (B2) and not done (B3, called off, and B4, B5).
    const fs::path book = saved_path("进行中_部分结果_");
    ASSERT_FALSE(book.empty());
    EXPECT_TRUE(text.contains(QStringLiteral("结果文件: ") +
                              QString::fromStdString(book.filename().u8string())))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("所在文件夹: ") +
                              QString::fromStdString(book.parent_path().u8string())))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("已处理的链接单元格: 1 个"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("未处理的链接单元格: 3 个"))) << text.toStdString();

    const auto back = vantorix::testing::read_back(book.u8string());
    const auto& sheet = back["sheets"][0];
    EXPECT_EQ(sheet["images"].size(), 1u);
    for (int n = 2; n <= 4; ++n)
        EXPECT_EQ(sheet["cells"]["B" + std::to_string(n + 1)],
                  nlohmann::json::array({"text", pictures.url(n)}));
    for (const auto& e : fs::recursive_directory_iterator(book.parent_path()))
        EXPECT_NE(e.path().filename().u8string().rfind(".", 0), 0u) << e.path();  // no scratch
    pictures.release();  // the server's held answers end
}

TEST_F(CloseDuringJob, AJobThatEndsWhileTheBoxIsOpenTakesTheBoxAwayAndShowsItsResult) {
    HeldPictures pictures;
    ASSERT_NO_FATAL_FAILURE(start_job(pictures));

    // The question is left unanswered while the job runs to its end.
    bool completion_seen = false;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible() || box->windowTitle() != "处理完成") return;
        poll.stop();
        completion_seen = true;
        button_with_text(box, "取消")->click();
    });
    BoxWatcher ask([&](QMessageBox*) {
        pictures.release();
        poll.start();
    });
    EXPECT_FALSE(window_->close());
    ASSERT_TRUE(ask.seen());
    EXPECT_TRUE(completion_seen);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_TRUE(window_->isVisible());
    EXPECT_TRUE(p().start_btn->isEnabled());
    EXPECT_EQ(p().status_label->text(), "处理完成!");
    const auto back = saved_workbook();
    ASSERT_FALSE(back.empty());
    EXPECT_EQ(back["sheets"][0]["images"].size(), 4u);
}

// Waiting at the second cell for its held picture, the run state names the
// address and the seconds waited, at least once a second; "处理中..." again
// once the picture came.
TEST_F(CloseDuringJob, AWaitForADownloadShowsItsAddressAndTheSecondsWaited) {
    HeldPictures pictures;
    ASSERT_NO_FATAL_FAILURE(start_job(pictures));
    const QString address = QString::fromStdString(pictures.url(2));
    const QRegularExpression waiting("^正在下载: " + QRegularExpression::escape(address) +
                                     "（已等待 (\\d+) 秒）$");
    std::set<int> seconds;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 4500) {
        QTest::qWait(50);
        // The whole text is the tip; the label shows it, its address
        // shortened where the label is narrower.
        const QRegularExpressionMatch m = waiting.match(p().status_label->toolTip());
        if (!m.hasMatch()) continue;
        seconds.insert(m.captured(1).toInt());
        EXPECT_TRUE(p().status_label->text().startsWith("正在下载: "));
        EXPECT_TRUE(p().status_label->text().endsWith("（已等待 " + m.captured(1) + " 秒）"));
    }
    EXPECT_GE(seconds.size(), 3u);
    ASSERT_FALSE(seconds.empty());
    EXPECT_EQ(*seconds.begin(), 1);
    EXPECT_LE(*seconds.rbegin(), 5);

    pictures.release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return p().status_label->text() == "处理中..."; }, 10000));
    EXPECT_TRUE(p().status_label->toolTip().isEmpty());
    BoxWatcher done([](QMessageBox* box) { button_with_text(box, "取消")->click(); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return p().start_btn->isEnabled(); }, 60000));
    EXPECT_EQ(p().status_label->text(), "处理完成!");
}
