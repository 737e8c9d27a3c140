// When the desktop will not open the job folder or the tutorial page: a
// "无法打开" box naming the place, selectable so it can be copied, and a
// WARNING in the program log.
#include <gtest/gtest.h>

#include <QLabel>
#include <QTextEdit>
#include <QTimer>
#include <QtTest/QTest>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <vector>

#include "core/log.h"
#include "tests/support/log_capture.h"
#include "tests/ui/ui_fixture.h"
#include "tests/ui/window_peer.h"
#include "ui/desktop_hooks.h"
#include "ui/result_boxes.h"
#include "ui/tutorial.h"
#include "ui/vantorix_app.h"

using namespace vantorix;
using vantorix::testing::AppDir;
using vantorix::testing::BoxWatcher;
using vantorix::testing::button_with_text;
using vantorix::testing::LogCapture;
using vantorix::testing::TempDir;
namespace fs = std::filesystem;

namespace {

// What a shown box held, read before it is closed with its only button.
struct SeenBox {
    // Stays false when no matching box came. The other fields then hold only their defaults, so
    // this one has to be checked before they mean anything.
    bool seen = false;
    QString title, text, style;
    Qt::TextFormat format = Qt::AutoText;
    bool selectable = false;
    int buttons = 0;
};

// Polls for a visible modal box titled `title` (boxes with other titles are
// left to other watchers), records it and closes it.
class FailureBoxWatcher {
  public:
    // The ticks arrive while the modal box runs its own event loop, so the watcher must be
    // constructed before the call that shows the box. The result can be read as soon as that call
    // returns.
    explicit FailureBoxWatcher(const QString& title = "无法打开") : timer_(new QTimer) {
        timer_->setInterval(5);
        QObject::connect(timer_, &QTimer::timeout, [this, title]() {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible() || box->windowTitle() != title) return;
            // One watcher answers one box: with the timer stopped, a second box of the same title
            // is neither recorded over the first nor closed.
            timer_->stop();
            seen_.seen = true;
            seen_.title = box->windowTitle();
            seen_.text = box->text();
            seen_.style = box->styleSheet();
            seen_.format = box->textFormat();
            seen_.buttons = box->buttons().size();
            // Qt gives the text label inside a QMessageBox this object name. If no such label is
            // found, `selectable` ends up false and the check fails instead of crashing.
            auto* label = box->findChild<QLabel*>("qt_msgbox_label");
            seen_.selectable = label &&
                               (label->textInteractionFlags() & Qt::TextSelectableByMouse) &&
                               label->text() == box->text();
            box->buttons().value(0)->click();
        });
        timer_->start();
    }
    // The timer has no parent, so it is deleted here. That also ends its connection, and no later
    // tick can reach a destroyed `seen_`.
    ~FailureBoxWatcher() { delete timer_; }
    // The timer's lambda holds `this` and the destructor deletes the timer, so a copy would share
    // both.
    FailureBoxWatcher(const FailureBoxWatcher&) = delete;
    FailureBoxWatcher& operator=(const FailureBoxWatcher&) = delete;

    const SeenBox& box() const { return seen_; }

  private:
    QTimer* timer_;
    SeenBox seen_;
};

// The error box's style sheet, read from a real one.
QString failure_box_style() {
    // The BoxWatcher below takes whichever message box is modal, so call this only when no other
    // box is waiting for an answer. `style` is filled by the time show_failure_box returns,
    // because the watcher's click is what closes the box.
    QString style;
    BoxWatcher watcher([&](QMessageBox* box) {
        style = box->styleSheet();
        box->buttons().value(0)->click();
    });
    ui::show_failure_box(nullptr, "x");
    return style;
}

// `name` labels each failure with its case. A failed ASSERT leaves only this helper, not the
// calling test, and it comes first so that a box never seen gives one failure and no second box is
// opened for its style.
void expect_failure_box(const SeenBox& box, const QString& text, const char* name) {
    ASSERT_TRUE(box.seen) << name;
    EXPECT_EQ(box.title, "无法打开") << name;
    EXPECT_EQ(box.text, text) << name;
    EXPECT_EQ(box.format, Qt::PlainText) << name;
    EXPECT_TRUE(box.selectable) << name;
    EXPECT_EQ(box.buttons, 1) << name;
    EXPECT_EQ(box.style, failure_box_style()) << name;
    // Two empty style sheets would also compare equal, so the comparison above proves something
    // only if this holds.
    EXPECT_FALSE(box.style.isEmpty()) << name;
}

// Sets PATH and VANTORIX_SYSTEM_NAME for the life of the object.
class Surroundings {
  public:
    // The old PATH is saved in the initializer list, before the body overwrites it. An unset PATH
    // is saved as an empty string.
    Surroundings(const std::string& path, const char* system)
        : old_path_(std::getenv("PATH") ? std::getenv("PATH") : "") {
        setenv("PATH", path.c_str(), 1);
        setenv("VANTORIX_SYSTEM_NAME", system, 1);
    }
    ~Surroundings() {
        setenv("PATH", old_path_.c_str(), 1);
        // Removed rather than put back to an earlier value, so these objects should not be nested.
        unsetenv("VANTORIX_SYSTEM_NAME");
    }

  private:
    // A copy, not the pointer from getenv, which a later setenv may invalidate.
    std::string old_path_;
};

// A folder holding `name`, a script that records its argument and ends
// with `status`.
void write_opener(const fs::path& dir, const char* name, int status) {
    const fs::path script = dir / name;
    // The script appends, so being run twice leaves two lines in the record. The temporary stream
    // is closed at the end of this statement, so the script is complete before it can be run.
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << (dir / "record").string()
                          << "'\nexit " << status << "\n";
    fs::permissions(script, fs::perms::owner_all);
}

// A file that is missing gives an empty string, so an opener that never ran shows up as a
// mismatch.
std::string read_all(const fs::path& file) {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST(OpenFolderFailure, TheRealOpenerFailingShowsTheFolder) {
    TempDir work;
    // A name a rich-text box would have swallowed.
    const fs::path folder = work / "订单 <b>&amp; 1";
    fs::create_directories(folder);
    const QString folder_text = QString::fromStdString(folder.u8string());
    const std::string system_path = std::getenv("PATH") ? std::getenv("PATH") : "";

    struct Case {
        const char* name;
        const char* system;
        const char* opener;  // written into the PATH folder; null: none there
        int status;
        bool opened;
        // Only the start of the message: for a missing opener the text after the colon is left
        // open. Empty when no warning is expected.
        std::string warning;
    };
    const Case cases[] = {
        {"xdg-open succeeds", "Linux", "xdg-open", 0, true, ""},
        {"xdg-open fails", "Linux", "xdg-open", 4, false, "xdg-open 未能完成，退出状态 4"},
        {"xdg-open missing", "Linux", nullptr, 0, false, "无法启动 xdg-open: "},
        {"open fails", "Darwin", "open", 1, false, "open 未能完成，退出状态 1"},
        {"open missing", "Darwin", nullptr, 0, false, "无法启动 open: "},
    };
    const ui::DesktopHooks hooks = ui::system_desktop();
    for (const Case& c : cases) {
        // A new folder for each case, so neither the script nor the record of an earlier one is
        // found again.
        TempDir bin;
        if (c.opener) write_opener(bin.path(), c.opener, c.status);
        LogCapture log;
        FailureBoxWatcher watcher;
        bool opened;
        {
            // The shell itself stays reachable for the script; a missing
            // opener is missing from everything on PATH.
            Surroundings around(c.opener ? bin.str() + ":" + system_path : bin.str(), c.system);
            opened = ui::open_folder(hooks, folder_text);
        }
        EXPECT_EQ(opened, c.opened) << c.name;
        if (c.opener) {
            // The newline comes from the script's printf. Equality with a single line shows that
            // the opener ran once and got the whole path, spaces and markup included, as one
            // argument.
            EXPECT_EQ(read_all(bin / "record"), folder.u8string() + "\n") << c.name;
        }
        if (c.opened) {
            EXPECT_FALSE(watcher.box().seen) << c.name;
            EXPECT_TRUE(log.messages(log::Level::Warning).empty()) << c.name;
        } else {
            expect_failure_box(watcher.box(), "无法打开文件夹，请手动前往：\n" + folder_text,
                               c.name);
            EXPECT_TRUE(log.contains_prefix(log::Level::Warning, c.warning)) << c.name;
        }
    }
}

TEST(OpenFolderFailure, TheWindowsShellRefusingShowsTheFolder) {
    ui::DesktopHooks hooks = ui::system_desktop();
    std::vector<QString> asked;
    hooks.shell_open = [&](const QString& folder) {
        asked.push_back(folder);
        return false;
    };
    // PATH keeps its value here; only the system name changes.
    Surroundings around(std::getenv("PATH") ? std::getenv("PATH") : "", "Windows");
    FailureBoxWatcher watcher;
    EXPECT_FALSE(ui::open_folder(hooks, "/数据/订单_20260101_080000"));
    EXPECT_EQ(asked, std::vector<QString>{"/数据/订单_20260101_080000"});
    expect_failure_box(watcher.box(), "无法打开文件夹，请手动前往：\n/数据/订单_20260101_080000",
                       "Windows");
}

// Through the window: "打开" in the completion box with no opener on PATH,
// then the box naming the job folder; Start is usable again afterwards.
TEST(OpenFolderFailure, OpenInTheCompletionBoxWithoutAnOpener) {
    AppDir dir;
    dir.accept_agreement();
    ui::VantorixApp window;
    ui::WindowTestPeer p(window);
    TempDir work, empty;
    const QString folder = QString::fromStdString(work.str());
    LogCapture log;
    // Both watchers poll at once. This one takes the completion box, which the other skips for its
    // title, and it has stopped before its click brings up the failure box.
    BoxWatcher open([](QMessageBox* box) { button_with_text(box, "打开")->click(); });
    FailureBoxWatcher watcher;
    {
        // Both boxes are shown and closed inside process_finished, so the empty PATH has to last
        // for the whole call.
        Surroundings around(empty.str(), "Linux");
        p.job_controller->process_finished(true, "任务完成", folder);
    }
    EXPECT_TRUE(open.seen());
    expect_failure_box(watcher.box(), "无法打开文件夹，请手动前往：\n" + folder, "window");
    EXPECT_TRUE(log.contains_prefix(log::Level::Warning, "无法启动 xdg-open: "));
    EXPECT_TRUE(p.start_btn->isEnabled());
    EXPECT_EQ(p.result_text->toPlainText(), "\n✅ 处理完成!");
}

TEST(TutorialFailure, NoBrowserShowsTheAddressInsteadOfTheOpenedLine) {
    AppDir dir;
    dir.accept_agreement();
    ui::VantorixApp window;
    ui::WindowTestPeer p(window);
    std::vector<QUrl> asked;
    window.desktop.open_url = [&](const QUrl& url) {
        asked.push_back(url);
        return false;
    };
    const QString page = QString::fromStdString((dir.path() / "tutorial" / "index.html").string());
    LogCapture log;
    BoxWatcher guide([](QMessageBox* box) { button_with_text(box, "图文教程")->click(); });
    FailureBoxWatcher watcher;
    window.show_tutorial();
    EXPECT_TRUE(guide.seen());
    // An ASSERT, since without exactly one request to the browser the checks below would have
    // nothing to describe.
    ASSERT_EQ(asked.size(), 1u);
    expect_failure_box(watcher.box(), "无法打开教程页面，请在浏览器中打开：\n" + page, "tutorial");
    EXPECT_TRUE(log.contains(log::Level::Warning, "无法打开教程页面: " + page.toStdString()));
    EXPECT_TRUE(log.messages(log::Level::Error).empty());
    // The line that reports an opened tutorial must not appear after a refusal.
    EXPECT_EQ(p.result_text->toPlainText(), "");
}

TEST(TutorialFailure, AWebAddressIsShownAsAnAddress) {
    FailureBoxWatcher watcher;
    // The space in the path is shown as %20 so the address stays in one piece when copied, while
    // the Chinese characters, the query and the fragment stay readable.
    ui::show_tutorial_failure(nullptr, QUrl("https://example.com/教程 页?a=1#第2步"));
    expect_failure_box(watcher.box(),
                       "无法打开教程页面，请在浏览器中打开：\n"
                       "https://example.com/教程%20页?a=1#第2步",
                       "web");
}
