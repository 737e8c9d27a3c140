#include <gtest/gtest.h>

#include <QApplication>
#include <QCloseEvent>
#include <QPushButton>
#include <QtTest/QTest>

#include <filesystem>
#include <regex>

#include "core/log.h"
#include "tests/support/log_capture.h"
#include "tests/support/process.h"
#include "tests/ui/ui_fixture.h"
#include "ui/agreement_file.h"
#include "ui/disclaimer_dialog.h"
#include "ui/vantorix_app.h"

using namespace vantorix;
using vantorix::testing::AppDir;
using vantorix::testing::BoxWatcher;
using vantorix::testing::LogCapture;
using vantorix::testing::read_file;
using vantorix::testing::write_file;

namespace {

const std::regex kSavedFile(
    "\\{\n  \"disclaimer_accepted\": true,\n  \"accept_time\": "
    "\"\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\"\n\\}");

ui::DisclaimerDialog* as_dialog(QMessageBox* box) {
    auto* dialog = qobject_cast<ui::DisclaimerDialog*>(box);
    EXPECT_NE(dialog, nullptr) << "the box shown is not the agreement dialog";
    return dialog;
}

void click_accept(QMessageBox* box) {
    if (auto* d = as_dialog(box)) d->accept_button->click();
}
void click_reject(QMessageBox* box) {
    if (auto* d = as_dialog(box)) d->reject_button->click();
}

bool any_visible_window() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible()) return true;
    return false;
}

}  // namespace

TEST(AgreementGate, FirstStartShowsTheDialogAndAgreeingWritesTheFile) {
    AppDir dir;
    dir.copy_icons();
    bool ignored_escape_and_close = false;
    QString title, default_text;
    BoxWatcher watcher([&](QMessageBox* box) {
        auto* dialog = as_dialog(box);
        if (!dialog) return box->done(0);
        title = dialog->windowTitle();
        default_text = dialog->defaultButton() ? dialog->defaultButton()->text() : QString();
        // Escape and the title bar's close leave the dialog open.
        QTest::keyClick(dialog, Qt::Key_Escape);
        dialog->close();
        QApplication::processEvents();
        ignored_escape_and_close = dialog->isVisible() && dialog->clickedButton() == nullptr;
        dialog->accept_button->click();
    });
    EXPECT_TRUE(ui::pass_agreement_gate());
    EXPECT_TRUE(watcher.seen());
    EXPECT_TRUE(ignored_escape_and_close);
    EXPECT_EQ(title, "🔒 使用协议");
    EXPECT_EQ(default_text, "同意并开始使用");
    std::string text = read_file(dir.agreement_file());
    EXPECT_TRUE(std::regex_match(text, kSavedFile)) << text;

    // The next start passes without a dialog.
    BoxWatcher second(click_accept);
    EXPECT_TRUE(ui::pass_agreement_gate());
    EXPECT_FALSE(second.seen());
}

TEST(AgreementGate, ButtonsHaveActionRolesAndTheStyleSheetPicksThemByText) {
    AppDir dir;
    QColor accept_colour, reject_colour;
    QMessageBox::ButtonRole accept_role = QMessageBox::InvalidRole,
                            reject_role = QMessageBox::InvalidRole;
    BoxWatcher watcher([&](QMessageBox* box) {
        auto* dialog = as_dialog(box);
        if (!dialog) return box->done(0);
        accept_role = dialog->buttonRole(dialog->accept_button);
        reject_role = dialog->buttonRole(dialog->reject_button);
        auto centre = [](QPushButton* b) {
            QImage image = b->grab().toImage();
            return image.pixelColor(image.width() / 2, image.height() / 8);
        };
        accept_colour = centre(dialog->accept_button);
        reject_colour = centre(dialog->reject_button);
        dialog->reject_button->click();
    });
    EXPECT_FALSE(ui::pass_agreement_gate());
    EXPECT_EQ(accept_role, QMessageBox::ActionRole);
    EXPECT_EQ(reject_role, QMessageBox::ActionRole);
    // Green gradient on the agree button, pale grey on the decline button.
    EXPECT_GT(accept_colour.green(), accept_colour.red() + 60)
        << accept_colour.name().toStdString();
    EXPECT_NEAR(reject_colour.red(), 0xec, 8) << reject_colour.name().toStdString();
    EXPECT_NEAR(reject_colour.blue(), 0xf1, 8);
}

TEST(AgreementGate, DecliningShowsNoWindowAndWritesNothing) {
    AppDir dir;
    LogCapture log;
    BoxWatcher watcher(click_reject);
    EXPECT_FALSE(ui::pass_agreement_gate());
    EXPECT_TRUE(watcher.seen());
    EXPECT_FALSE(std::filesystem::exists(dir.agreement_file()));
    EXPECT_FALSE(any_visible_window());
    EXPECT_TRUE(log.records().empty());
}

TEST(AgreementGate, DialogRunReturnsAcceptedOnlyForTheAgreeButton) {
    AppDir dir;
    ui::DisclaimerDialog dialog(nullptr);
    BoxWatcher reject(click_reject);
    EXPECT_NE(dialog.exec(), QDialog::Accepted);
    EXPECT_FALSE(std::filesystem::exists(dir.agreement_file()));
    BoxWatcher accept(click_accept);
    EXPECT_EQ(dialog.exec(), QDialog::Accepted);
    EXPECT_TRUE(std::filesystem::exists(dir.agreement_file()));
}

TEST(AgreementGate, BrokenFileLogsAndShowsTheDialogThenAgreeingRepairsIt) {
    AppDir dir;
    write_file(dir.agreement_file(), "{\"disclaimer_accepted\": tru");
    LogCapture log;
    BoxWatcher watcher(click_accept);
    EXPECT_TRUE(ui::pass_agreement_gate());
    EXPECT_TRUE(watcher.seen());
    EXPECT_TRUE(log.contains_prefix(log::Level::Error, "读取免责声明配置失败: "));
    EXPECT_TRUE(std::regex_match(read_file(dir.agreement_file()), kSavedFile));
}

TEST(AgreementGate, UnwritableFolderLogsAndStillOpensTheWindowThenAsksAgain) {
    AppDir dir("file.txt/sub");
    write_file(dir.temp() / "file.txt", "x");
    LogCapture log;
    {
        BoxWatcher watcher(click_accept);
        EXPECT_TRUE(ui::pass_agreement_gate());  // the window still opens
        EXPECT_TRUE(watcher.seen());
    }
    EXPECT_TRUE(log.contains_prefix(log::Level::Error, "保存免责声明配置失败: "));
    BoxWatcher next_start(click_accept);
    EXPECT_TRUE(ui::pass_agreement_gate());
    EXPECT_TRUE(next_start.seen());
}

// The whole start of the real program around the gate.
TEST(AgreementGate, WholeStartEndsWithZeroWhenDeclinedAndShowsTheWindowWhenAgreed) {
    AppDir dir;
    auto run = [&](const std::string& answer) {
        return vantorix::testing::run_process(
            {GATE_PROBE, answer},
            {{"QT_QPA_PLATFORM", "offscreen"}, {"VANTORIX_APP_DIR", dir.path().string()}});
    };
    auto declined = run("decline");
    EXPECT_EQ(declined.exit_code, 0) << declined.err;
    EXPECT_EQ(declined.out, "dialog\n");
    EXPECT_FALSE(std::filesystem::exists(dir.agreement_file()));

    auto agreed = run("accept");
    EXPECT_EQ(agreed.exit_code, 0) << agreed.err;
    EXPECT_EQ(agreed.out, "dialog\nwindow shown\n");
    EXPECT_TRUE(std::regex_match(read_file(dir.agreement_file()), kSavedFile));

    auto later = run("decline");
    EXPECT_EQ(later.exit_code, 0);
    EXPECT_EQ(later.out, "window shown\n");  // no dialog once agreed
}
