/*
 * Drives the main window as a user would, through its buttons, dialogs, drops, command line and
 * Start, and checks what its fields, log and status show afterwards. The fixture replaces the
 * window's hooks for file dialogs, opening links and launching jobs, so no real dialog, browser or
 * job runs. A dialog hook answers with next_answer_, while opened links and launched jobs pile up
 * in vectors that the tests read back. Message boxes are answered by a BoxWatcher, which has to be
 * set up before the call that raises the box. Tests that need a second window or a special folder
 * build their own.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QTextEdit>
#include <QtTest/QTest>

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "core/error.h"
#include "core/log.h"
#include "core/settings.h"
#include "tests/support/log_capture.h"
#include "tests/ui/ui_fixture.h"
#include "tests/ui/window_peer.h"
#include "ui/vantorix_app.h"
#include "ui/workbook_source.h"

using namespace vantorix;
using vantorix::testing::AppDir;
using vantorix::testing::BoxWatcher;
using vantorix::testing::button_with_text;
using vantorix::testing::LogCapture;
using vantorix::testing::write_file;

namespace {

// Holds one window with its hooks replaced. The hooks capture the fixture itself, so what a test
// puts in next_answer_ later is seen by the next dialog.
class WindowActions : public ::testing::Test {
  protected:
    // Runs before each test, and is also called by hand by the Start test to get a fresh window
    // per case. That is why the recorded calls are cleared here; next_answer_ keeps its value.
    void SetUp() override {
        launched_.clear();
        opened_.clear();
        dir_.accept_agreement();
        window_ = std::make_unique<ui::VantorixApp>();
        // Besides answering, the hook checks the parent, caption and filter, so any test that
        // opens this dialog also verifies how it was asked for.
        window_->desktop.open_file_name = [this](QWidget* parent, const QString& caption,
                                                 const QString& filter) {
            EXPECT_EQ(parent, window_.get());
            EXPECT_EQ(caption, "选择Excel文件");
            EXPECT_EQ(filter, "Excel文件 (*.xlsx)");
            return next_answer_;
        };
        window_->desktop.existing_directory = [this](QWidget* parent, const QString& caption) {
            EXPECT_EQ(parent, window_.get());
            EXPECT_EQ(caption, "选择输出目录");
            return next_answer_;
        };
        window_->desktop.open_url = [this](const QUrl& url) {
            opened_.push_back(url);
            return true;
        };
        // Records the request and returns at once. No job runs or finishes, so whatever the window
        // does at Start stays in place for the test to inspect.
        window_->job_launcher = [this](const ui::JobRequest& r) { launched_.push_back(r); };
    }

    ui::VantorixApp& w() { return *window_; }
    // Built anew at each call from the current window, so it stays right after SetUp() has
    // replaced window_. A peer kept across that call would refer to the destroyed window.
    ui::WindowTestPeer p() { return ui::WindowTestPeer(*window_); }

    // Declared before window_ and therefore destroyed after it: the application folder outlives
    // the window that uses it.
    AppDir dir_;
    std::unique_ptr<ui::VantorixApp> window_;
    // The answer both dialogs give. An empty string stands for a cancelled dialog.
    QString next_answer_;
    std::vector<QUrl> opened_;
    std::vector<ui::JobRequest> launched_;
};

}  // namespace

TEST_F(WindowActions, ChoosingAWorkbookSetsTheOutputFolderToItsFolder) {
    // The output folder is chosen first, so that the later workbook choice has something to
    // overwrite.
    next_answer_ = "/data/其他/out";
    p().output_btn->click();
    EXPECT_EQ(p().output_path->text(), "/data/其他/out");

    next_answer_ = "/data/报表/订单 1.xlsx";
    p().file_btn->click();
    EXPECT_EQ(p().file_path->text(), "/data/报表/订单 1.xlsx");
    EXPECT_EQ(p().output_path->text(), "/data/报表");

    // Cancelling either dialog changes nothing.
    next_answer_.clear();
    p().file_btn->click();
    p().output_btn->click();
    EXPECT_EQ(p().file_path->text(), "/data/报表/订单 1.xlsx");
    EXPECT_EQ(p().output_path->text(), "/data/报表");

    // The link runs one way: a workbook sets the output folder, but a new output folder leaves the
    // workbook alone.
    next_answer_ = "/elsewhere";
    p().output_btn->click();
    EXPECT_EQ(p().output_path->text(), "/elsewhere");
    EXPECT_EQ(p().file_path->text(), "/data/报表/订单 1.xlsx");
}

// The function returns the path, absolute and cleaned, or an empty string when it refuses. To be
// taken, the last argument must not also be the first, must not begin with a dash, and must name
// an existing file, not a folder, ending in .xlsx in either case.
TEST(WorkbookArgument, OnlyAnExistingWorkbookNamedLastIsTaken) {
    vantorix::testing::TempDir t;
    write_file(t / "a.xlsx", "x");
    write_file(t / "B.XLSX", "x");
    write_file(t / "notes.csv", "x");
    // Really created, so that the later check made from inside this folder can be refused for the
    // leading dash and not for a missing file.
    write_file(t / "-dash.xlsx", "x");
    // A folder with a workbook's ending: it exists and its name fits, so only a test for a regular
    // file refuses it.
    std::filesystem::create_directories(t / "folder.xlsx");
    const QString dir = QString::fromStdString(t.str());
    const QString a = dir + "/a.xlsx";
    const std::vector<std::pair<QStringList, QString>> cases = {
        {{"vantorix", a}, a},
        {{"vantorix", dir + "/B.XLSX"}, dir + "/B.XLSX"},
        {{"vantorix", dir + "/./a.xlsx"}, a},
        {{"vantorix"}, ""},
        {{}, ""},
        {{a}, ""},  // the program's own name
        {{"vantorix", a, "--verbose"}, ""},
        {{"vantorix", dir + "/missing.xlsx"}, ""},
        {{"vantorix", dir + "/notes.csv"}, ""},
        {{"vantorix", dir + "/folder.xlsx"}, ""},
        {{"vantorix", "-dash.xlsx"}, ""},
    };
    for (const auto& [arguments, expected] : cases)
        EXPECT_EQ(ui::workbook_argument(arguments), expected) << arguments.join(' ').toStdString();

    // A relative name is taken from the current folder, made absolute.
    const QString before = QDir::currentPath();
    // The current folder belongs to the whole process. If it can't be changed the test stops here,
    // since the relative names below would be looked up elsewhere.
    ASSERT_TRUE(QDir::setCurrent(dir));
    EXPECT_EQ(ui::workbook_argument({"vantorix", "a.xlsx"}), a);
    EXPECT_EQ(ui::workbook_argument({"vantorix", "-dash.xlsx"}), "");
    // Put back for the tests that follow. The checks above are EXPECTs, which don't leave the
    // function, so this line is reached even when they fail.
    QDir::setCurrent(before);
}

namespace {

// Drags `urls` over the window and drops them, as the desktop would; whether
// the window accepted the drag and the drop.
std::pair<bool, bool> drag_and_drop(QWidget& window, const QList<QUrl>& urls) {
    // The events keep just a pointer to this object, so it has to live until both have been
    // delivered.
    QMimeData mime;
    mime.setUrls(urls);
    const QPoint at = window.rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    enter.ignore();  // made accepted; the window has to accept it itself
    // The drag has to enter before the drop: Qt hands a drop to the widget that accepted the
    // entering drag. sendEvent delivers at once, so the result can be read right after.
    QApplication::sendEvent(&window, &enter);
    QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    // Starts as refused too, so a true second value means the window took the drop itself.
    drop.ignore();
    QApplication::sendEvent(&window, &drop);
    return {enter.isAccepted(), drop.isAccepted()};
}

}  // namespace

// The dialog's result is the reference: the texts it leaves in the two fields are what the command
// line and the drop must produce in windows of their own.
TEST_F(WindowActions, WorkbookFromTheCommandLineOrADropFillsBothFieldsAsTheDialogDoes) {
    vantorix::testing::TempDir t;
    write_file(t / "报表 1.xlsx", "x");
    write_file(t / "picture.png", "x");
    write_file(t / "second.xlsx", "x");
    const QString dir = QString::fromStdString(t.str());
    const QString workbook = dir + "/报表 1.xlsx";
    EXPECT_TRUE(w().acceptDrops());

    // What the first "浏览..." gives for the same file.
    next_answer_ = workbook;
    p().file_btn->click();
    const QString chosen_file = p().file_path->text(), chosen_output = p().output_path->text();
    EXPECT_EQ(chosen_output, dir);

    ui::VantorixApp started;
    ui::WindowTestPeer s(started);
    started.take_workbook_argument({"vantorix", workbook});
    EXPECT_EQ(s.file_path->text(), chosen_file);
    EXPECT_EQ(s.output_path->text(), chosen_output);

    ui::VantorixApp dropped_on;
    ui::WindowTestPeer d(dropped_on);
    dropped_on.show();
    // Anything but one local workbook is refused and changes nothing.
    const std::vector<QList<QUrl>> refused = {
        {QUrl::fromLocalFile(dir + "/picture.png")},
        {QUrl::fromLocalFile(workbook), QUrl::fromLocalFile(dir + "/second.xlsx")},
        {QUrl("https://example.com/报表.xlsx")},
        {QUrl::fromLocalFile(dir + "/missing.xlsx")},
    };
    // All refusals go to the same window, whose fields stay empty throughout, so the accepted drop
    // afterwards starts from nothing. Two workbooks at once are refused whole; the first is not
    // picked out.
    for (const auto& urls : refused) {
        EXPECT_EQ(drag_and_drop(dropped_on, urls), std::make_pair(false, false))
            << urls.front().toString().toStdString();
        EXPECT_EQ(d.file_path->text(), "");
        EXPECT_EQ(d.output_path->text(), "");
    }
    EXPECT_EQ(drag_and_drop(dropped_on, {QUrl::fromLocalFile(workbook)}),
              std::make_pair(true, true));
    EXPECT_EQ(d.file_path->text(), chosen_file);
    EXPECT_EQ(d.output_path->text(), chosen_output);

    // Dropped on the column box, a workbook still opens; its address does
    // not land in the box as text (file managers offer both).
    ui::VantorixApp on_box;
    ui::WindowTestPeer b(on_box);
    on_box.show();
    // A disabled line edit takes no drops, and then finding it empty afterwards would prove
    // nothing.
    b.column_input->setEnabled(true);
    {
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(workbook)});
        // A line edit accepts dropped text by default, so with this the box has something it could
        // wrongly insert.
        mime.setText(QUrl::fromLocalFile(workbook).toString());
        const QPoint at = b.column_input->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        // Sent to the box and not to the window, in the order of a real drag. Acceptance isn't
        // read here; the two fields checked below tell who handled the drop.
        QApplication::sendEvent(b.column_input, &enter);
        QDragMoveEvent move(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(b.column_input, &move);
        QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(b.column_input, &drop);
    }
    EXPECT_EQ(b.column_input->text(), "");
    EXPECT_EQ(b.file_path->text(), chosen_file);

    // A later workbook replaces the output folder chosen meanwhile.
    next_answer_ = "/elsewhere";
    ui::VantorixApp& first = w();
    p().output_btn->click();
    EXPECT_EQ(p().output_path->text(), "/elsewhere");
    // The fixture's window already holds a workbook from the same folder, so the output going from
    // "/elsewhere" back to that folder shows that each new workbook sets it again.
    EXPECT_EQ(drag_and_drop(first, {QUrl::fromLocalFile(dir + "/second.xlsx")}),
              std::make_pair(true, true));
    EXPECT_EQ(p().file_path->text(), dir + "/second.xlsx");
    EXPECT_EQ(p().output_path->text(), dir);
}

TEST_F(WindowActions, TutorialBoxOpensThePageOnlyFromItsGuideButton) {
    QString title, text;
    std::vector<QMessageBox::ButtonRole> roles;
    // Title, text and button roles are copied out while the box is open, for the checks after the
    // click has returned.
    BoxWatcher guide([&](QMessageBox* box) {
        title = box->windowTitle();
        text = box->text();
        for (auto* b : box->buttons()) roles.push_back(box->buttonRole(b));
        button_with_text(box, "图文教程")->click();
    });
    p().tutorial_btn->click();
    ASSERT_TRUE(guide.seen());
    EXPECT_EQ(title, "使用教程");
    const QString url = QString::fromStdString(TUTORIAL_URL());
    EXPECT_EQ(url,
              "file://" + QString::fromStdString(dir_.path().string()) + "/tutorial/index.html");
    EXPECT_NE(text.indexOf("<h3>Vantorix v4.0</h3>"), -1) << text.toStdString();
    EXPECT_NE(text.indexOf("href=\"" + url + "\">点击查看图文教程</a>"), -1) << text.toStdString();
    ASSERT_EQ(opened_.size(), 1u);
    EXPECT_EQ(opened_[0].toString(), url);
    EXPECT_EQ(opened_[0].toLocalFile().toStdString(),
              (dir_.path() / "tutorial" / "index.html").string());
    EXPECT_EQ(p().result_text->toPlainText(), "已打开教程页面");
    EXPECT_EQ(roles.size(), 2u);

    // "关闭" and Escape do nothing further.
    BoxWatcher close_it([](QMessageBox* box) { button_with_text(box, "关闭")->click(); });
    w().show_tutorial();
    // Qt ignores Escape in a message box that has no escape button, so this also checks that the
    // box offers one.
    BoxWatcher escape([](QMessageBox* box) { QTest::keyClick(box, Qt::Key_Escape); });
    w().show_tutorial();
    EXPECT_TRUE(close_it.seen());
    EXPECT_TRUE(escape.seen());
    // Still the one address from the guide button: neither way of closing added another.
    EXPECT_EQ(opened_.size(), 1u);
    EXPECT_EQ(p().result_text->toPlainText(), "已打开教程页面");
}

TEST(TutorialAddress, FolderNamesWithUrlCharactersStillNameThePage) {
    // In an address, # would start the fragment, ? the query, and %20 would be read as a space.
    // The path survives only if these are encoded, as %23, %3F and %25.
    AppDir dir("教程 #1 ?x=%20");
    std::filesystem::create_directories(dir.path());
    dir.accept_agreement();
    ui::VantorixApp w;
    std::vector<QUrl> opened;
    w.desktop.open_url = [&](const QUrl& url) {
        opened.push_back(url);
        return true;
    };
    BoxWatcher guide([](QMessageBox* box) { button_with_text(box, "图文教程")->click(); });
    w.show_tutorial();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_TRUE(opened[0].isLocalFile());
    // Compared as a decoded local path, which must give back the folder's name character for
    // character.
    EXPECT_EQ(opened[0].toLocalFile().toStdString(),
              (dir.path() / "tutorial" / "index.html").string());
}

TEST_F(WindowActions, TutorialFailureIsShownAndLogged) {
    // The exception must not leave show_tutorial. Its message reaches both the log view and the
    // log, each behind its own wording.
    w().desktop.open_url = [](const QUrl&) -> bool { throw Error("no browser"); };
    LogCapture log;
    BoxWatcher guide([](QMessageBox* box) { button_with_text(box, "图文教程")->click(); });
    w().show_tutorial();
    EXPECT_EQ(p().result_text->toPlainText(), "打开教程出错: no browser");
    EXPECT_TRUE(log.contains(log::Level::Error, "显示教程时出错: no browser"));
}

// A Start that stops at a check changes nothing but the error line at the
// log's end, and says the same in a box; one that passes every check clears
// the log, shows "处理中...", resets the status area and starts the job.
TEST_F(WindowActions, StartChecksItsInputsInOrder) {
    struct Case {
        const char* name;
        QString file, output;
        bool custom;
        QString column;
        QString refused;  // the reason given, or empty where the job starts
        // Two kinds of empty: no value means that no job may start, while an empty string means a
        // job starts with no rename column.
        std::optional<QString> launched_column;
    };
    const QString kEarlier = "earlier line";
    const QString kNoColumn = "选择了自定义重命名但未指定列号";
    const QString kBadColumn = "列号格式不正确，请输入如A、B、C或AA、AB等格式";
    // Rows with several faults fix the order of the checks. "no workbook" also lacks a column, yet
    // the reason given is the workbook; "nothing chosen" lacks the output folder too, and again
    // the workbook comes first.
    const Case cases[] = {
        {"nothing chosen", "", "", false, "", "请选择Excel文件", {}},
        {"no workbook", "", "/out", true, "", "请选择Excel文件", {}},
        {"no output folder", "/in/a.xlsx", "", false, "", "请选择输出位置", {}},
        {"custom, empty column", "/in/a.xlsx", "/out", true, "", kNoColumn, {}},
        {"custom, blank column", "/in/a.xlsx", "/out", true, " \t ", kNoColumn, {}},
        {"custom, letter and digit", "/in/a.xlsx", "/out", true, "A1", kBadColumn, {}},
        {"custom, not a Latin letter", "/in/a.xlsx", "/out", true, "中", kBadColumn, {}},
        {"custom, inner space", "/in/a.xlsx", "/out", true, "A B", kBadColumn, {}},
        {"custom, trimmed and upper-cased", "/in/a.xlsx", "/out", true, " ab ", "", QString("AB")},
        {"default rule ignores the column", "/in/a.xlsx", "/out", false, "zz9", "", QString()},
    };
    for (const Case& c : cases) {
        // A fresh window and an empty launched_ for each case; otherwise a job, a disabled Start
        // or a ticked option would carry over from the row before.
        SetUp();
        p().file_path->setText(c.file);
        p().output_path->setText(c.output);
        if (c.custom) p().custom_rename_radio->click();
        p().column_input->setText(c.column);
        p().height_combo->setCurrentText("300");
        p().result_text->append(kEarlier);
        p().status_label->setText("处理完成!");
        // Leaves the marks of an earlier run, row 7/9 and 5 successes, so that a refused Start
        // (values kept) can be told from an accepted one (values reset).
        p().status_panel->update_status("7/9", std::nullopt, 5);

        QString box_title, box_text;
        BoxWatcher box([&](QMessageBox* shown) {
            box_title = shown->windowTitle();
            box_text = shown->text();
            shown->accept();
        });
        w().start_process();

        const bool refused = !c.refused.isEmpty();
        EXPECT_EQ(p().result_text->toPlainText(),
                  refused ? kEarlier + "\n错误: " + c.refused : QString())
            << c.name;
        EXPECT_EQ(box.seen(), refused) << c.name;
        if (refused) {
            EXPECT_EQ(box_title, "无法开始") << c.name;
            EXPECT_EQ(box_text, c.refused) << c.name;
        }
        EXPECT_EQ(p().status_label->text(), refused ? "处理完成!" : "处理中...") << c.name;
        // Start stays usable unless a job was started.
        EXPECT_EQ(p().start_btn->isEnabled(), refused) << c.name;
        EXPECT_EQ(p().counters().current_row, refused ? "7/9" : "0") << c.name;
        EXPECT_EQ(p().counters().success_count, refused ? 5 : 0) << c.name;
        // The label's wording differs as well as its number: an update writes the short form, a
        // reset the longer one.
        EXPECT_EQ(p().success_count_label->text(), refused ? "成功数量: 5" : "下载图片成功数量: 0")
            << c.name;
        // An ASSERT, because launched_[0] is read below and must exist.
        ASSERT_EQ(launched_.size(), c.launched_column ? 1u : 0u) << c.name;
        // Empty even when a job was launched, since the launcher hook took the request and no
        // thread was made.
        EXPECT_FALSE(p().process_thread()) << c.name;
        if (c.launched_column) {
            const ui::JobRequest& r = launched_[0];
            EXPECT_EQ(r.workbook, c.file) << c.name;
            EXPECT_EQ(r.output_dir, c.output) << c.name;
            EXPECT_EQ(r.params.img_height, "300") << c.name;
            EXPECT_EQ(r.params.use_custom_rename, c.custom) << c.name;
            // " ab " arrives as "AB", trimmed and upper-cased. "zz9" would fail the column check
            // under the custom rule, but under the default rule it is neither checked nor passed
            // on, and the column arrives empty.
            EXPECT_EQ(r.params.rename_column, c.launched_column->toStdString()) << c.name;
        }
    }
}

// The box for links behind words sits among the settings, starts unticked
// and goes into the job's settings as it stands at Start.
TEST_F(WindowActions, TheLinkedTextBoxGoesIntoTheJobsSettings) {
    EXPECT_EQ(p().linked_text_check->text(), "处理带文字的超链接");
    EXPECT_TRUE(p().settings_group->isAncestorOf(p().linked_text_check));
    EXPECT_FALSE(p().linked_text_check->isChecked());
    p().file_path->setText("/data/a.xlsx");
    p().output_path->setText("/data");
    for (bool ticked : {false, true}) {
        p().linked_text_check->setChecked(ticked);
        // Start disables its button and no job ever ends here to enable it again, so without this
        // the second click would do nothing.
        p().start_btn->setEnabled(true);
        QTest::mouseClick(p().start_btn, Qt::LeftButton);
    }
    ASSERT_EQ(launched_.size(), 2u);
    EXPECT_EQ(launched_[0].params.follow_linked_text, false);
    EXPECT_EQ(launched_[1].params.follow_linked_text, true);
}

TEST_F(WindowActions, StartButtonRunsTheChecks) {
    BoxWatcher box([](QMessageBox* shown) { shown->accept(); });
    // Goes through the button itself, where the table of cases calls start_process directly. Both
    // fields are empty in a new window, so the workbook check answers, and its line is the log's
    // whole text.
    QTest::mouseClick(p().start_btn, Qt::LeftButton);
    EXPECT_TRUE(box.seen());
    EXPECT_EQ(p().result_text->toPlainText(), "错误: 请选择Excel文件");
}
