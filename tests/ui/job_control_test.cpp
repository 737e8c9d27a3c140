// Start, the job's signals in the window, the result boxes and opening the
// job folder, with real jobs against a loopback picture server.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextDocument>
#include <QTextEdit>
#include <QTime>
#include <QtTest/QTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <thread>
#include <tuple>
#include <vector>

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

// How a result box looks, as its style makes it: its text's size, each
// button's size and the colour it is painted in.
struct BoxLook {
    // Stays 0 when no label carries the box's text, so the check for 14 in expect_result_box_look
    // then fails instead of passing on a box that was never read.
    int text_pixels = 0;
    std::map<QString, QSize> button_sizes;
    std::map<QString, QColor> button_colours;

    // Call this while the box is still open: it reads sizes and paints the buttons as they stand.
    // The tests do so inside the BoxWatcher callback, before the answer that closes the box, and
    // compare the copy afterwards.
    static BoxLook of(QMessageBox* box) {
        BoxLook look;
        // A message box holds several labels, for the icon and the informative text among others,
        // so the main one is found by comparing its text with the box's own.
        for (auto* label : box->findChildren<QLabel*>())
            if (label->text() == box->text()) look.text_pixels = label->font().pixelSize();
        for (auto* b : box->buttons()) {
            look.button_sizes[b->text()] = b->size();
            const QImage face = b->grab().toImage();
            // One fifth in from the top left corner lies inside the border and away from the
            // middle, where the caption is drawn. For a face of 80 by 30 pixels that is pixel (16,
            // 6). The image's own width is used, not the button's, because a grab is measured in
            // device pixels.
            look.button_colours[b->text()] = face.pixelColor(face.width() / 5, face.height() / 5);
        }
        return look;
    }
};

// What the result boxes' style asks of every box. (The box's own minimum
// size in the style is left to the toolkit, which lays a message box out by
// its contents.)
void expect_result_box_look(const BoxLook& look) {
    EXPECT_EQ(look.text_pixels, 14);
    // With no buttons this loop checks nothing, so the callers compare the list of buttons
    // themselves.
    for (const auto& [text, size] : look.button_sizes) {
        EXPECT_GE(size.width(), 80) << text.toStdString();
        EXPECT_GE(size.height(), 30) << text.toStdString();
    }
}

// Returns the bytes of a one-coloured picture as a file of the given Qt format name would hold
// them, without touching the disk.
std::string encode(int width, int height, const char* format) {
    QImage image(width, height, QImage::Format_RGB32);
    // A new QImage has uninitialised pixels; filling it makes the encoded picture the same on each
    // run.
    image.fill(QColor(40, 120, 200));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    // The copy goes by length, so zero bytes inside the encoded data are kept.
    return bytes.toStdString();
}

// Pictures on 127.0.0.1; "/slow.png" answers after a pause.
class Pictures {
  public:
    // Both pictures are encoded before the server starts, because the handlers read them from the
    // server's own threads and nothing changes them afterwards.
    Pictures() : png_(encode(200, 100, "PNG")), jpeg_(encode(300, 150, "JPG")) {
        // A proxy named in the environment could draw the requests for the loopback address away
        // from this server. The variables are not put back, so they stay unset for the rest of the
        // process.
        for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY"})
            unsetenv(name);
        auto& r = server_.routes();
        r.Get("/a.png", [this](const httplib::Request&, httplib::Response& res) {
            // Polls in steps of a millisecond. The upper bound lets the handler return even when a
            // test stops early between hold() and release().
            for (int i = 0; i < 20000 && held_; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            res.set_content(png_, "image/png");
        });
        r.Get("/photo.jpg", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(jpeg_, "image/jpeg");
        });
        // The opening bytes and the content type say JPEG, but the 300 bytes after them are
        // filler. The download therefore succeeds and only the processing fails, which is the
        // split the failure test counts.
        r.Get("/corrupt.jpg", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string("\xFF\xD8\xFF\xE0", 4) + std::string(300, '\x11'),
                            "image/jpeg");
        });
        r.Get("/slow.png", [this](const httplib::Request&, httplib::Response& res) {
            // Long enough for a test to act on the window while the job is still waiting for its
            // picture.
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            res.set_content(png_, "image/png");
        });
        // Comes after the routes, so that no request can arrive before its handler is in place.
        server_.start();
    }

    std::string url(const std::string& path) const { return server_.url(path); }

    // While held, "/a.png" is not answered (for at most 20 seconds).
    void hold() { held_ = true; }
    void release() { held_ = false; }

  private:
    // Members are destroyed in reverse order, so server_ goes first and the pictures and the flag
    // that its handlers use outlive it. Keep server_ last.
    std::string png_, jpeg_;
    // Atomic because the test's thread sets it while a server thread is reading it in the "/a.png"
    // loop.
    std::atomic<bool> held_{false};
    vantorix::testing::FastFetch fast_{std::chrono::milliseconds(3000)};
    vantorix::testing::HttpServer server_;
};

// Puts fake "open" and "xdg-open" first on PATH for the life of the object;
// each writes its name, its argument count and its arguments, one a line,
// to a record file.
class FakeOpeners {
  public:
    // An unset PATH is kept as an empty string, since building a std::string from a null pointer
    // is not allowed.
    FakeOpeners() : old_path_(std::getenv("PATH") ? std::getenv("PATH") : "") {
        for (const char* name : {"open", "xdg-open"}) {
            const fs::path script = dir_ / name;
            // The stream is a temporary, so the script is flushed and closed at the end of this
            // statement, before anything can run it. Called as xdg-open with the one argument
            // /tmp/x, it appends the lines "xdg-open", "1" and "/tmp/x". Because it appends,
            // several calls add up in the record until a test removes the file.
            std::ofstream(script) << "#!/bin/sh\n{ echo " << name << "; echo $#; "
                                  << "for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } >> '"
                                  << record().string() << "'\n";
            // A file written through a stream has no execute permission, and without it the search
            // along PATH would pass over the script.
            fs::permissions(script, fs::perms::owner_all);
        }
        // The folder goes in front, so these scripts are found before any real programs of the
        // same names.
        setenv("PATH", (dir_.str() + ":" + old_path_).c_str(), 1);
    }
    // The body of a destructor runs before the members are destroyed, so PATH stops naming the
    // folder before dir_ goes.
    ~FakeOpeners() { setenv("PATH", old_path_.c_str(), 1); }

    fs::path record() const { return dir_ / "record.txt"; }
    // The record exists only once a fake opener has run. A missing file reads as an empty string,
    // which is how the tests tell that no program was started.
    std::string recorded() const {
        std::ifstream in(record());
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }

  private:
    TempDir dir_;
    std::string old_path_;
};

// Sets VANTORIX_SYSTEM_NAME for the life of the object.
class SystemName {
  public:
    explicit SystemName(const std::string& name) {
        setenv("VANTORIX_SYSTEM_NAME", name.c_str(), 1);
    }
    // Removes the variable; a value it had before the object was made does not come back.
    ~SystemName() { unsetenv("VANTORIX_SYSTEM_NAME"); }
};

// Empty parts are kept, so "a\n\nb" gives three lines and an empty log gives one empty line. The
// result therefore has at least one element, and the blank lines that the tests look for keep
// their places.
std::vector<QString> lines_of(const QTextEdit* edit) {
    std::vector<QString> lines;
    for (const QString& line : edit->toPlainText().split('\n')) lines.push_back(line);
    return lines;
}

// The sub-folders of `dir` whose names begin with `prefix`.
std::vector<fs::path> job_folders(const fs::path& dir, const std::string& prefix) {
    // The order of a directory listing is unspecified, so the callers check that exactly one
    // folder was found before they use the first.
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.is_directory() && entry.path().filename().u8string().rfind(prefix, 0) == 0)
            found.push_back(entry.path());
    return found;
}

// Runs the event loop while it waits. Signals from the job's thread and the result box both need
// that loop, so a plain sleep here would keep the job's end from reaching the window. Returns
// false when the time, in milliseconds, runs out.
bool wait_for(const std::function<bool()>& done, int ms = 60000) {
    return QTest::qWaitFor(done, ms);
}

// Each test gets a fresh fixture, and with it its own folders and its own window. The tests reach
// the widgets through p() and the window's replaceable hooks through w().
class JobControl : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_.accept_agreement();
        window_ = std::make_unique<ui::VantorixApp>();
    }

    ui::VantorixApp& w() { return *window_; }
    // The peer is made anew on each call and refers to the current window, so neither w() nor p()
    // may be used after window_.reset().
    ui::WindowTestPeer p() { return ui::WindowTestPeer(*window_); }

    // A workbook of one sheet "Sheet 1": a heading in A1 and two picture
    // links in B2 and B3.
    std::string make_orders(const Pictures& pictures) {
        // The name is outside ASCII on purpose of the checks that follow: the job folder and the
        // finished workbook take their names from it, as in "订单_".
        const std::string path = (work_ / "订单.xlsx").u8string();
        vantorix::testing::make_workbook({{"path", path},
                                          {"sheets",
                                           {{{"title", "Sheet 1"},
                                             {"cells",
                                              {{"A1", "名称"},
                                               {"B2", pictures.url("/a.png")},
                                               {"B3", pictures.url("/photo.jpg")}}}}}}},
                                         work_);
        return path;
    }

    // Chooses the workbook the way a user does, so the output folder becomes
    // the workbook's folder.
    void choose(const std::string& workbook) {
        // Replaces the file dialog with a fixed answer. The path is captured by value because the
        // hook stays in the window after this function has returned.
        w().desktop.open_file_name = [workbook](QWidget*, const QString&, const QString&) {
            return QString::fromStdString(workbook);
        };
        p().file_btn->click();
    }

    AppDir dir_;
    TempDir work_;
    // Declared last and so destroyed first, while the folders above still exist.
    std::unique_ptr<ui::VantorixApp> window_;
};

// One moment of the window, copied when a record arrives, because the next record overwrites the
// labels.
struct Shown {
    job::JobStatus status;
    QStringList labels;
    QString state;
    bool start_enabled;
};

}  // namespace

// The order of the steps matters: the pictures are held back, Start is clicked, the observers are
// connected, and only then are the pictures let go. The box is answered from inside the wait, and
// the log, the folder and the opener's record are compared once Start is enabled again.
TEST_F(JobControl, WholeJobFromStartToOpeningItsFolder) {
    Pictures pictures;
    FakeOpeners openers;
    const std::string workbook = make_orders(pictures);
    choose(workbook);
    ASSERT_EQ(p().output_path->text().toStdString(), work_.str());
    // Text left from an earlier run, so that the checks below can tell whether Start clears the
    // log.
    p().result_text->append("上一次的内容");

    // No picture arrives before the observer below is connected.
    pictures.hold();
    QTest::mouseClick(p().start_btn, Qt::LeftButton);
    // Asserted rather than expected, since the lines below go through this pointer.
    ASSERT_TRUE(p().process_thread());
    EXPECT_EQ(p().status_label->text(), "处理中...");
    EXPECT_FALSE(p().start_btn->isEnabled());
    EXPECT_EQ(p().result_text->toPlainText(), "");
    EXPECT_EQ(p().process_thread()->params().img_height, "100");
    EXPECT_EQ(p().process_thread()->params().use_custom_rename, false);
    EXPECT_EQ(p().process_thread()->params().rename_column, "");

    // What the grid shows after each record: this connection comes after the
    // window's own, so it runs after the window has handled the record.
    std::vector<Shown> shown;
    // The window is the context object, so the lambda runs in the window's thread, where the
    // labels may be read, although the job sends the signal from another thread.
    QObject::connect(
        p().process_thread(), &job::ProcessThread::status_signal, window_.get(),
        [&](const job::JobStatus& s) {
            shown.push_back({s,
                             {p().current_row_label->text(), p().current_sheet_label->text(),
                              p().success_count_label->text(), p().failed_count_label->text(),
                              p().total_count_label->text()},
                             p().status_label->text(),
                             p().start_btn->isEnabled()});
        });
    // The bar after each count: its text, value and maximum.
    std::vector<std::tuple<QString, int, int>> bar;
    QObject::connect(p().process_thread(), &job::ProcessThread::links_signal, window_.get(),
                     [&](qint64, qint64) {
                         // The signal's own numbers are ignored; what counts is what the bar shows
                         // after the window has handled them.
                         bar.emplace_back(p().links_bar->text(), p().links_bar->value(),
                                          p().links_bar->maximum());
                     });
    // The event loop has not run since the click, so a count that the job may have sent already
    // has not reached the bar.
    EXPECT_EQ(p().links_bar->text(), "已处理链接: 0 / 0");
    EXPECT_EQ(p().links_bar->value(), 0);
    // From here on both observers are connected, so neither of the two picture records can be
    // missed.
    pictures.release();

    QString title, text, informative, default_text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    BoxLook look;
    std::map<QString, QMessageBox::ButtonRole> roles;
    QString state_in_box, log_in_box;
    // Starts as the opposite of the expected value, so the check below passes only if the callback
    // has really run and read the button.
    bool start_enabled_in_box = true;
    // Has to be in place before the wait, because the box opens inside it. The callback copies
    // what the checks need, then clicks, as the box cannot be read after it has closed.
    BoxWatcher answer([&](QMessageBox* box) {
        title = box->windowTitle();
        text = box->text();
        informative = box->informativeText();
        icon = box->icon();
        look = BoxLook::of(box);
        for (auto* b : box->buttons()) roles[b->text()] = box->buttonRole(b);
        // With no default button this gives an empty string, which fails the comparison below
        // instead of following a null pointer.
        default_text = box->defaultButton() ? box->defaultButton()->text() : QString();
        state_in_box = p().status_label->text();
        log_in_box = p().result_text->toPlainText();
        start_enabled_in_box = p().start_btn->isEnabled();
        button_with_text(box, "打开")->click();
    });
    // Start is still disabled while the box is open, so its return to enabled marks the end of the
    // whole sequence, with the box answered and the folder handled.
    ASSERT_TRUE(wait_for([&] { return p().start_btn->isEnabled(); }));
    ASSERT_TRUE(answer.seen());

    // The bar counts the link cells from none to all. The first count is
    // sent once the workbook is loaded, which may be before the observer
    // above was connected: then it is not seen here.
    if (bar.size() == 3) {
        // Three entries mean 0/2, 1/2 and 2/2. Dropping the first leaves the same two entries in
        // either timing, so one comparison serves both.
        EXPECT_EQ(bar.front(), std::make_tuple(QString("已处理链接: 0 / 2"), 0, 2));
        bar.erase(bar.begin());
    }
    EXPECT_EQ(bar, (std::vector<std::tuple<QString, int, int>>{{"已处理链接: 1 / 2", 1, 2},
                                                               {"已处理链接: 2 / 2", 2, 2}}));

    // The status grid after each record.
    ASSERT_EQ(shown.size(), 2u);
    // The first link is in row 2 of 3. One success and no failure give a total of 1, and the
    // second record raises the successes and the total to 2. The record carries the title "Sheet
    // 1" as "Sheet_1", while the log keeps the space.
    EXPECT_EQ(shown[0].status, (job::JobStatus{"2/3", "Sheet_1", 1, 0, 1}));
    EXPECT_EQ(shown[0].labels, (QStringList{"当前处理行数: 2/3", "当前Sheet名称: Sheet_1",
                                            "成功数量: 1", "失败数量: 0", "共计: 1"}));
    EXPECT_EQ(shown[1].status, (job::JobStatus{"3/3", "Sheet_1", 2, 0, 2}));
    EXPECT_EQ(shown[1].labels, (QStringList{"当前处理行数: 3/3", "当前Sheet名称: Sheet_1",
                                            "成功数量: 2", "失败数量: 0", "共计: 2"}));
    for (const Shown& s : shown) {
        EXPECT_EQ(s.state, "处理中...");
        EXPECT_FALSE(s.start_enabled);
    }
    EXPECT_EQ(p().counters().current_row, "3/3");
    EXPECT_EQ(p().counters().current_sheet, "Sheet_1");
    EXPECT_EQ(p().counters().success_count, 2);
    EXPECT_EQ(p().counters().total_count, 2);

    // The completion box, and the window while it is open.
    EXPECT_EQ(title, "处理完成");
    EXPECT_EQ(text, "文件处理已完成！");
    EXPECT_EQ(informative, "是否打开输出文件夹？");
    EXPECT_EQ(icon, QMessageBox::Information);
    expect_result_box_look(look);
    // "打开" stands out in blue; "取消" keeps the light grey of the others.
    EXPECT_EQ(look.button_colours["打开"], QColor("#1890ff"));
    EXPECT_EQ(look.button_colours["取消"], QColor("#f0f0f0"));
    // A map is ordered by text, so this fixes which buttons there are and their roles, not their
    // order in the box.
    EXPECT_EQ(roles, (std::map<QString, QMessageBox::ButtonRole>{{"取消", QMessageBox::NoRole},
                                                                 {"打开", QMessageBox::YesRole}}));
    EXPECT_EQ(default_text, "打开");
    EXPECT_EQ(state_in_box, "处理完成!");
    EXPECT_FALSE(start_enabled_in_box);
    // The finish line brings its own leading newline, which leaves an empty line in front of it.
    // It is already in the log when the box opens.
    EXPECT_TRUE(log_in_box.endsWith("\n\n✅ 处理完成!")) << log_in_box.toStdString();
    EXPECT_EQ(p().status_label->text(), "处理完成!");

    // The log view: one stamp per message, in front of the whole message.
    const std::vector<QString> lines = lines_of(p().result_text);
    const QRegularExpression stamp("^\\[(\\d\\d):(\\d\\d):(\\d\\d)\\] ");
    ASSERT_GE(lines.size(), 3u);
    // A stamp such as "[08:05:09] " is 11 characters long: two brackets, eight for the time and
    // one space. mid(11) is therefore the bare message.
    EXPECT_EQ(lines[0].mid(11), "使用默认重命名模式（行号_列号_工作表名）");
    const auto m = stamp.match(lines[0]);
    ASSERT_TRUE(m.hasMatch()) << lines[0].toStdString();
    // The pattern accepts any two digits, such as 99, so the ranges are checked here.
    EXPECT_LT(m.captured(1).toInt(), 24);
    EXPECT_LT(m.captured(2).toInt(), 60);
    EXPECT_LT(m.captured(3).toInt(), 60);
    // Gives the index of the first line that equals the text, or lines.size() when there is none.
    // The checks below use that value both as a bounds test before indexing and as proof that a
    // line is absent.
    const auto at = [&](const QString& line) {
        return std::find(lines.begin(), lines.end(), line) - lines.begin();
    };
    // Counts the lines that have a stamp and exactly this message behind it, so a longer line that
    // merely contains the text is not counted.
    const auto count_stamped = [&](const QString& message) {
        return std::count_if(lines.begin(), lines.end(), [&](const QString& l) {
            return stamp.match(l).hasMatch() && l.mid(11) == message;
        });
    };
    EXPECT_EQ(count_stamped("下载图片成功"), 2);
    EXPECT_EQ(count_stamped("成功压缩图片"), 2);
    // "\n开始处理工作表: ..." leaves its stamp alone on a line.
    const auto sheet_line = at("开始处理工作表: Sheet 1");
    // Being below the size proves that the line was found, and being above 0 makes the index
    // sheet_line - 1 valid.
    ASSERT_LT(sheet_line, static_cast<long>(lines.size()));
    ASSERT_GT(sheet_line, 0);
    EXPECT_TRUE(stamp.match(lines[sheet_line - 1]).hasMatch());
    EXPECT_EQ(lines[sheet_line - 1].size(), 11);
    // The summary is one message of several lines under one stamp.
    const auto summary = at("处理完成:");
    // Guards the indices below. From the heading on, three lines of counts follow, then the output
    // folder at +4, an empty line at +5 and the finish line at +6.
    ASSERT_LT(summary + 6, static_cast<long>(lines.size()));
    EXPECT_EQ(lines[summary - 1].size(), 11);
    EXPECT_EQ(lines[summary + 1], "- 成功处理图片: 2 张");
    EXPECT_EQ(lines[summary + 2], "- 处理失败: 0 张");
    EXPECT_EQ(lines[summary + 3], "- 总计处理: 2 张");
    EXPECT_EQ(lines[summary + 5], "");
    EXPECT_EQ(lines[summary + 6], "✅ 处理完成!");
    // The finish line is the last one: its index, summary + 6, is one less than the number of
    // lines.
    EXPECT_EQ(summary + 7, static_cast<long>(lines.size()));
    // An index equal to the size means not found, so Start removed the earlier text.
    EXPECT_EQ(at("上一次的内容"), static_cast<long>(lines.size()));
    // Every line is stamped except the continuations of multi-line messages
    // and the window's own finish lines.
    for (size_t i = 1; i < lines.size(); ++i) {
        if (stamp.match(lines[i]).hasMatch()) continue;
        EXPECT_TRUE(lines[i] == "开始处理工作表: Sheet 1" || lines[i] == "开始保存Excel文件..." ||
                    lines[i] == "处理完成:" || lines[i].startsWith("- ") || lines[i].isEmpty() ||
                    lines[i] == "✅ 处理完成!")
            << lines[i].toStdString();
    }

    // The job folder, handed to xdg-open as its one argument.
    const auto folders = job_folders(work_.path(), "订单_");
    ASSERT_EQ(folders.size(), 1u);
    const std::string folder = folders[0].u8string();
    // The count of 1 shows that the path reached the program as a single argument.
    EXPECT_EQ(openers.recorded(), "xdg-open\n1\n" + folder + "\n");
    EXPECT_EQ(lines[summary + 4].toStdString(), "- 输出目录: " + folder);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folders[0]))
        names.push_back(e.path().filename().u8string());
    // The listing comes in no fixed order. Sorted by their UTF-8 bytes, the two picture folders
    // come before the workbook, whose name starts with "订单".
    std::sort(names.begin(), names.end());
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(names[0], "压缩后图片");
    EXPECT_EQ(names[1], "原图");
    EXPECT_EQ(names[2].rfind("订单_处理完成_", 0), 0u) << names[2];
    EXPECT_EQ(fs::path(names[2]).extension(), ".xlsx");
}

// Downloads that failed and a picture that could not be processed are
// counted beside the job's own counts and in the completion box; the log
// view lists those cells and the cells passed over.
TEST_F(JobControl, FailuresAndCellsPassedOverAreShownWhereTheUserLooks) {
    Pictures pictures;
    const std::string workbook = (work_ / "商品.xlsx").u8string();
    // B2 and B7 succeed. B3 to B5 ask for addresses that have no route and fail to download, and
    // B6 downloads but cannot be processed. B8 is a hyperlink behind ordinary text and row 9 is
    // hidden, so both are passed over. That makes 2 successes, 1 processing failure, 3 failed
    // downloads and 2 cells passed over.
    vantorix::testing::make_workbook({{"path", workbook},
                                      {"sheets",
                                       {{{"title", "Sheet 1"},
                                         {"cells",
                                          {{"A1", "名称"},
                                           {"B2", pictures.url("/a.png")},
                                           {"B3", pictures.url("/gone1.png")},
                                           {"B4", pictures.url("/gone2.png")},
                                           {"B5", pictures.url("/gone3.png")},
                                           {"B6", pictures.url("/corrupt.jpg")},
                                           {"B7", pictures.url("/photo.jpg")},
                                           {"B8", "查看图片"},
                                           {"B9", pictures.url("/a.png")}}},
                                         {"hyperlinks", {{"B8", pictures.url("/photo.jpg")}}},
                                         {"hidden_rows", {9}}}}}},
                                     work_);
    choose(workbook);
    QTest::mouseClick(p().start_btn, Qt::LeftButton);
    // isHidden() asks about the label's own state. The window is never shown in this test, so
    // isVisible() would be false whatever the label was set to.
    EXPECT_TRUE(p().download_failed_label->isHidden());
    QString text;
    BoxWatcher answer([&](QMessageBox* box) {
        text = box->text();
        button_with_text(box, "取消")->click();
    });
    ASSERT_TRUE(wait_for([&] { return p().start_btn->isEnabled(); }));
    ASSERT_TRUE(answer.seen());

    EXPECT_EQ(text, "文件处理已完成！\n（3 个链接下载失败，1 个图片处理失败，详见日志）");
    EXPECT_FALSE(p().download_failed_label->isHidden());
    EXPECT_EQ(p().download_failed_label->text(), "下载失败: 3");
    // The job's own counts are as they were.
    EXPECT_EQ(p().success_count_label->text(), "成功数量: 2");
    EXPECT_EQ(p().failed_count_label->text(), "失败数量: 1");
    // The total is 2 successes and 1 processing failure; the 3 failed downloads appear only in
    // their own label.
    EXPECT_EQ(p().total_count_label->text(), "共计: 3");

    const std::vector<QString> lines = lines_of(p().result_text);
    // Collects the lines starting with "- " directly below a heading and stops at the first other
    // line. A missing heading gives an empty list, which the size and content checks then report.
    auto listed = [&](const QString& heading) {
        std::vector<QString> cells;
        auto at = std::find(lines.begin(), lines.end(), heading);
        if (at == lines.end()) return cells;
        for (++at; at != lines.end() && at->startsWith("- "); ++at) cells.push_back(*at);
        return cells;
    };
    EXPECT_EQ(listed("下载失败的单元格 (3 个):").size(), 3u);
    const auto failed = listed("处理失败的单元格 (1 个):");
    ASSERT_EQ(failed.size(), 1u);
    // Only the part up to the reason is compared, because the wording of the reason comes from the
    // processing step.
    EXPECT_TRUE(failed[0].startsWith("- 工作表 [Sheet 1] 单元格 B6 " +
                                     QString::fromStdString(pictures.url("/corrupt.jpg")) +
                                     " 原因: "))
        << failed[0].toStdString();
    // The heading's 2 is one hyperlink and one hidden row. For B8 the address listed is the
    // hyperlink's target, not the text in the cell.
    EXPECT_EQ(listed("已跳过的单元格 (2 个): 带文字的超链接 1 个，隐藏行 1 个"),
              (std::vector<QString>{"- 工作表 [Sheet 1] 单元格 B8 带文字的超链接: " +
                                        QString::fromStdString(pictures.url("/photo.jpg")),
                                    "- 工作表 [Sheet 1] 单元格 B9 隐藏行: " +
                                        QString::fromStdString(pictures.url("/a.png"))}));

    // The next Start begins without the previous job's failures.
    w().job_launcher = [](const ui::JobRequest&) {};
    QTest::mouseClick(p().start_btn, Qt::LeftButton);
    EXPECT_TRUE(p().download_failed_label->isHidden());
}

TEST_F(JobControl, FailedJobShowsTheErrorBoxAndANewStartReplacesTheJob) {
    Pictures pictures;
    const std::string workbook = make_orders(pictures);

    // First a good job, answered with "取消".
    choose(workbook);
    // Differs from the 100 that the first test finds without choosing, so the job's parameter must
    // come from this box.
    p().height_combo->setCurrentText("50");
    BoxWatcher cancel([](QMessageBox* box) { button_with_text(box, "取消")->click(); });
    w().start_process();
    ASSERT_TRUE(wait_for([&] { return p().start_btn->isEnabled(); }));
    ASSERT_TRUE(cancel.seen());
    // Read through only here, while the first job is still the window's current one. After the
    // second start the pointer is compared as an address and no longer followed, since the object
    // may be gone.
    const job::ProcessThread* first = p().process_thread();
    EXPECT_EQ(first->params().img_height, "50");

    // Then a workbook that is not there: the job fails once it tries to load it.
    fs::create_directories(work_ / "缺失");
    choose((work_ / "缺失" / "无.xlsx").u8string());
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    BoxLook look;
    std::vector<std::pair<QString, QMessageBox::ButtonRole>> buttons;
    QString state_in_box;
    bool start_enabled_in_box = true;
    BoxWatcher ok([&](QMessageBox* box) {
        title = box->windowTitle();
        text = box->text();
        icon = box->icon();
        look = BoxLook::of(box);
        for (auto* b : box->buttons()) buttons.emplace_back(b->text(), box->buttonRole(b));
        state_in_box = p().status_label->text();
        start_enabled_in_box = p().start_btn->isEnabled();
        // Answers with the key rather than a click, so the box must close on Return alone.
        QTest::keyClick(box, Qt::Key_Return);
    });
    w().start_process();
    EXPECT_NE(p().process_thread(), first);
    // The earlier job's row text is replaced by the starting text as soon as the new job starts,
    // before the event loop has run.
    EXPECT_EQ(p().current_row_label->text(), "当前处理Excel行数: 0");
    ASSERT_TRUE(wait_for([&] { return p().start_btn->isEnabled(); }));
    ASSERT_TRUE(ok.seen());

    const std::vector<QString> lines = lines_of(p().result_text);
    ASSERT_GE(lines.size(), 3u);
    // The failure line, like the success line, begins with a newline, which leaves this empty
    // line.
    EXPECT_EQ(lines[lines.size() - 2], "");
    const QString failure = lines.back();
    // The first prefix is added by the window; the second belongs to the job's own message.
    EXPECT_TRUE(failure.startsWith("❌ 处理失败: 处理失败: ")) << failure.toStdString();
    EXPECT_GT(failure.size(), QString("❌ 处理失败: 处理失败: ").size());
    // Cuts off the window's prefix only. The rest still begins with "处理失败: " and must appear in
    // the box unchanged.
    const QString message = failure.mid(QString("❌ 处理失败: ").size());
    EXPECT_EQ(lines_of(p().result_text)[0].mid(11), "使用默认重命名模式（行号_列号_工作表名）");
    EXPECT_EQ(p().result_text->toPlainText().count("✅"), 0);

    EXPECT_EQ(title, "处理失败");
    EXPECT_EQ(text, "处理过程中出现错误：\n" + message);
    EXPECT_EQ(icon, QMessageBox::Critical);
    expect_result_box_look(look);
    ASSERT_EQ(buttons.size(), 1u);
    EXPECT_EQ(buttons[0].first, "OK");
    EXPECT_EQ(buttons[0].second, QMessageBox::AcceptRole);
    EXPECT_EQ(state_in_box, "处理失败");
    EXPECT_FALSE(start_enabled_in_box);
    EXPECT_EQ(p().status_label->text(), "处理失败");
    // No record came: the grid shows the first texts it was given at Start.
    EXPECT_EQ(p().total_count_label->text(), "共计处理图片链接: 0");
}

// The window going without a close (the event loop ended) waits for the
// job, which saves its whole workbook. Closing asks first: close_during_job_test.cpp.
TEST_F(JobControl, DestroyingTheWindowWhileAJobRunsLetsTheJobFinishItsWorkbook) {
    Pictures pictures;
    const std::string workbook = (work_ / "慢.xlsx").u8string();
    vantorix::testing::make_workbook(
        {{"path", workbook},
         {"sheets",
          {{{"title", "S"},
            {"cells", {{"B2", pictures.url("/slow.png")}, {"B3", pictures.url("/slow.png")}}}}}}},
        work_);
    choose(workbook);
    w().show();
    w().start_process();
    // If the job had already ended, destroying the window would show nothing about waiting, so the
    // test stops here in that case.
    ASSERT_TRUE(p().process_thread()->isRunning());
    // The checks below look at the disk at once, without a wait, so the destructor must not return
    // before the job has saved its workbook.
    window_.reset();

    const auto folders = job_folders(work_.path(), "慢_");
    ASSERT_EQ(folders.size(), 1u);
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(folders[0]))
        if (e.is_regular_file()) files.push_back(e.path().filename().u8string());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].rfind("慢_处理完成_", 0), 0u) << files[0];
    EXPECT_EQ(fs::path(files[0]).extension(), ".xlsx");
    // Reading the workbook back shows that it was completed, not just that a file with the right
    // name exists.
    const auto back = vantorix::testing::read_back((folders[0] / files[0]).u8string());
    EXPECT_FALSE(back.empty());
}

// Calls process_finished directly, with no job behind it, so each row varies only the system name,
// the way the box is answered and the state of the folder.
TEST_F(JobControl, OpeningTheJobFolderOnEachSystem) {
    FakeOpeners openers;
    const fs::path folder = work_ / "订单_20260101_080000";
    fs::create_directories(folder);
    const QString folder_text = QString::fromStdString(folder.u8string());

    struct Case {
        const char* name;
        const char* system;
        std::function<void(QMessageBox*)> answer;
        QString output_dir;
        std::string recorded;  // what the fake programs wrote
        bool shell_opened;
    };
    // Builds an answer for the table. Only the pointer to the text is captured, which is enough
    // because string literals live as long as the program.
    const auto click = [](const char* text) {
        return [text](QMessageBox* box) { button_with_text(box, text)->click(); };
    };
    const std::string one_arg = "1\n" + folder.u8string() + "\n";
    // A folder is opened only when it exists and the answer is "打开" or Return. FreeBSD stands for
    // a system without a case of its own and gets xdg-open, as Linux does. On Windows no program
    // is started and the shell hook gets the folder instead.
    const Case cases[] = {
        {"Linux, 打开", "Linux", click("打开"), folder_text, "xdg-open\n" + one_arg, false},
        {"other system, Return", "FreeBSD",
         [](QMessageBox* box) { QTest::keyClick(box, Qt::Key_Return); }, folder_text,
         "xdg-open\n" + one_arg, false},
        {"macOS, 打开", "Darwin", click("打开"), folder_text, "open\n" + one_arg, false},
        {"Windows, 打开", "Windows", click("打开"), folder_text, "", true},
        {"取消", "Linux", click("取消"), folder_text, "", false},
        {"Escape", "Linux", [](QMessageBox* box) { QTest::keyClick(box, Qt::Key_Escape); },
         folder_text, "", false},
        {"closing the box", "Linux", [](QMessageBox* box) { box->close(); }, folder_text, "",
         false},
        {"no job folder", "Linux", click("打开"), QString(), "", false},
        {"job folder deleted", "Linux", click("打开"),
         QString::fromStdString((work_ / "已删除").u8string()), "", false},
        {"Windows, job folder deleted", "Windows", click("打开"),
         QString::fromStdString((work_ / "已删除").u8string()), "", false},
    };
    for (const Case& c : cases) {
        SystemName system(c.system);
        // The fake openers append, so the previous row's record has to go first. Removing a file
        // that is not there is not an error.
        fs::remove(openers.record());
        std::vector<QString> shell;
        w().desktop.shell_open = [&](const QString& f) {
            shell.push_back(f);
            return true;
        };
        // Puts the window in the state it has during a job, so that the later change to enabled
        // can be seen.
        p().start_btn->setEnabled(false);
        p().result_text->clear();
        bool enabled_in_box = true;
        BoxWatcher watcher([&](QMessageBox* box) {
            enabled_in_box = p().start_btn->isEnabled();
            c.answer(box);
        });
        // The checks follow without running the event loop, so this call must return only after
        // the box is answered, Start is enabled and a started opener has written its record.
        p().job_controller->process_finished(true, "任务完成", c.output_dir);
        ASSERT_TRUE(watcher.seen()) << c.name;
        EXPECT_FALSE(enabled_in_box) << c.name;
        EXPECT_TRUE(p().start_btn->isEnabled()) << c.name;
        EXPECT_EQ(openers.recorded(), c.recorded) << c.name;
        EXPECT_EQ(shell,
                  c.shell_opened ? std::vector<QString>{folder_text} : std::vector<QString>{})
            << c.name;
        // Nothing is reported about the folder either way.
        EXPECT_EQ(p().result_text->toPlainText(), "\n✅ 处理完成!") << c.name;
    }
}

TEST_F(JobControl, ProgressLinesAreStampedAndScrolledIntoView) {
    w().show();
    // Scrolling depends on the real size of the view, so the window has to be on screen first.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    // The clock may move to the next second between the two readings, so the stamp may match
    // either of them.
    const QString before = QTime::currentTime().toString("HH:mm:ss");
    p().job_controller->update_progress("\n开始处理工作表: Sheet1");
    p().job_controller->update_progress("第一行\n第二行");
    const QString after = QTime::currentTime().toString("HH:mm:ss");
    std::vector<QString> lines = lines_of(p().result_text);
    // The first message begins with a newline and so gives a bare stamp and the title; the second
    // gives a stamped line and a line without a stamp.
    ASSERT_EQ(lines.size(), 4u);
    const QString stamp0 = lines[0].mid(1, 8);
    EXPECT_TRUE(stamp0 == before || stamp0 == after) << stamp0.toStdString();
    EXPECT_EQ(lines[0], "[" + stamp0 + "] ");
    EXPECT_EQ(lines[1], "开始处理工作表: Sheet1");
    // mid(10) drops "[HH:mm:ss]" but keeps the space after it, so the separator is checked as
    // well.
    EXPECT_EQ(lines[2].mid(10), " 第一行");
    EXPECT_EQ(lines[3], "第二行");

    for (int i = 0; i < 200; ++i) p().job_controller->update_progress(QString("行 %1").arg(i));
    QScrollBar* bar = p().result_text->verticalScrollBar();
    // Without a range, value and maximum would both be 0 and the next check would hold for a view
    // that never scrolls.
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());
    // Goes back to the top, as a user reading older lines might, so the following message has to
    // scroll the view by itself.
    bar->setValue(0);
    p().job_controller->update_progress("最新");
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_TRUE(p().result_text->toPlainText().endsWith("] 最新"));
}

TEST_F(JobControl, ProgressLinesShowMarkupFromTheWorkbookAsTyped) {
    // Sheet titles and addresses come from the workbook and may look like
    // HTML.
    const QString messages[] = {
        "开始处理工作表: <b>x</b>",
        "<img src=\"a.png\">",
        "准备下载图片: http://127.0.0.1/<img src=\"a.png\"> 保存到: /tmp/x.png",
        "<a href=\"http://x\">链接</a> &lt;i&gt; &amp;",
        "<i>斜体</i>\n第二行  两个空格\t制表",
    };
    for (const QString& message : messages) {
        const std::string name = message.toStdString();
        p().result_text->clear();
        const QString before = QTime::currentTime().toString("HH:mm:ss");
        p().job_controller->update_progress(message);
        const QString after = QTime::currentTime().toString("HH:mm:ss");
        const QString shown = p().result_text->toPlainText();
        // The text must come back character for character: "&lt;" stays as typed, and the double
        // space and the tab are kept.
        EXPECT_TRUE(shown == "[" + before + "] " + message || shown == "[" + after + "] " + message)
            << name << " shown as " << shown.toStdString();
        const QTextDocument* doc = p().result_text->document();
        // Each newline starts one new block, so the last message gives two blocks and the others
        // one. Markup read as HTML could add or merge blocks.
        EXPECT_EQ(doc->blockCount(), message.count('\n') + 1) << name;
        for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
            // A fragment is a run of text in one format, so going through them finds an image,
            // bold, italic or link format even on a single word.
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                const QTextCharFormat format = it.fragment().charFormat();
                EXPECT_FALSE(format.isImageFormat()) << name;
                EXPECT_LE(format.fontWeight(), QFont::Normal) << name;
                EXPECT_FALSE(format.fontItalic()) << name;
                EXPECT_FALSE(format.isAnchor()) << name;
            }
        }
    }
}

TEST_F(JobControl, StatusTakesOnlyTheGivenValues) {
    // An empty string and a zero count as given values and are written. The row has no value here
    // and the last two are left out, so their labels keep their starting texts.
    p().status_panel->update_status(std::nullopt, QString(""), 0);
    EXPECT_EQ(p().current_row_label->text(), "当前处理Excel行数: 0");
    EXPECT_EQ(p().current_sheet_label->text(), "当前Sheet名称: ");
    EXPECT_EQ(p().success_count_label->text(), "成功数量: 0");
    EXPECT_EQ(p().failed_count_label->text(), "下载图片失败数量: 0");
    EXPECT_EQ(p().total_count_label->text(), "共计处理图片链接: 0");

    // A record from the job fills all five fields and also changes the wording of the row, failure
    // and total labels. The total is 1234567 + 3 = 1234570, and counts this large must appear as
    // plain digits, without separators.
    p().job_controller->update_status_from_signal(
        job::JobStatus{"12/40", "月_报", 1234567, 3, 1234570});
    EXPECT_EQ(p().current_row_label->text(), "当前处理行数: 12/40");
    EXPECT_EQ(p().current_sheet_label->text(), "当前Sheet名称: 月_报");
    EXPECT_EQ(p().success_count_label->text(), "成功数量: 1234567");
    EXPECT_EQ(p().failed_count_label->text(), "失败数量: 3");
    EXPECT_EQ(p().total_count_label->text(), "共计: 1234570");
    // The counters behind the labels must follow the same record, so that the two cannot drift
    // apart.
    EXPECT_EQ(p().counters().current_row, "12/40");
    EXPECT_EQ(p().counters().current_sheet, "月_报");
    EXPECT_EQ(p().counters().success_count, 1234567);
    EXPECT_EQ(p().counters().failed_count, 3);
    EXPECT_EQ(p().counters().total_count, 1234570);
}
