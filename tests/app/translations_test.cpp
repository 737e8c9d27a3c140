// The toolkit's own dialogs and buttons after the start-up's translations.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

#include <cstdlib>

#include "app/startup.h"
#include "core/log.h"
#include "tests/support/log_capture.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

using vantorix::testing::LogCapture;
using vantorix::testing::TempDir;

namespace {

// No translations are installed yet in this process; each test that wants
// them installs them (a second translator of the same texts is harmless).
TEST(ToolkitTranslations, AFolderWithoutTheFileLeavesEnglishWithOneWarning) {
    TempDir empty;
    LogCapture log;
    EXPECT_FALSE(vantorix::install_toolkit_translations(QString::fromStdString(empty.str())));
    const auto warnings = log.messages(vantorix::log::Level::Warning);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], "未找到Qt中文翻译: " + empty.str() + "/qtbase_zh_CN.qm");
    // This counts records of every level, so the warning must be the only thing logged.
    EXPECT_EQ(log.records().size(), 1u);

    // The button reads OK only while no translator is installed in this process, so this test has
    // to run before the next one, which installs one and leaves it in place. GoogleTest keeps the
    // order of definition within a suite unless told to shuffle.
    QMessageBox box;
    box.setStandardButtons(QMessageBox::Ok);
    EXPECT_EQ(box.button(QMessageBox::Ok)->text(), "OK");
}

TEST(ToolkitTranslations, StandardButtonsAndTheFileDialogSpeakChinese) {
    LogCapture log;
    ASSERT_TRUE(vantorix::install_toolkit_translations());
    EXPECT_TRUE(log.records().empty());

    // translate() gives back the source text when no translator knows it, so comparing with its
    // result alone would also pass untranslated. The check against the English text rules that
    // out, here and for the dialog below.
    const QString ok = QCoreApplication::translate("QPlatformTheme", "OK");
    EXPECT_NE(ok, "OK");
    EXPECT_EQ(ok, "确定");
    QMessageBox box;
    box.setStandardButtons(QMessageBox::Ok);
    EXPECT_EQ(box.button(QMessageBox::Ok)->text(), ok);
    // The box the program shows without buttons of its own.
    QMessageBox plain(QMessageBox::Critical, "处理失败", "x");
    // Qt adds an OK button to a box without buttons only when it is shown. The second ASSERT also
    // keeps buttons()[0] in range.
    ASSERT_EQ(plain.buttons().size(), 0);
    plain.show();
    ASSERT_EQ(plain.buttons().size(), 1);
    EXPECT_EQ(plain.buttons()[0]->text(), ok);
    plain.hide();

    QFileDialog dialog;
    // The label and the button box are looked up by object name among the widgets of Qt's own
    // dialog, which a native one would not offer.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    auto* look_in = dialog.findChild<QLabel*>("lookInLabel");
    ASSERT_NE(look_in, nullptr);
    EXPECT_NE(look_in->text(), "Look in:");
    EXPECT_EQ(look_in->text(), QCoreApplication::translate("QFileDialog", "Look in:"));
    auto* buttons = dialog.findChild<QDialogButtonBox*>("buttonBox");
    ASSERT_NE(buttons, nullptr);
    QPushButton* accept = buttons->button(QDialogButtonBox::Open);
    ASSERT_NE(accept, nullptr);
    EXPECT_NE(accept->text(), "&Open");
    EXPECT_EQ(accept->text(), QCoreApplication::translate("QFileDialog", "&Open"));
}

// The real start-up installs them before the window is made, in an English
// session too.
TEST(ToolkitTranslations, StartUpInstallsThemBeforeTheWindow) {
    TempDir dir, data_home;
    auto r = vantorix::testing::run_process({STARTUP_PROBE, "dev", "buttons"},
                                            {{"QT_QPA_PLATFORM", "offscreen"},
                                             {"LANG", "en_US.UTF-8"},
                                             {"LC_ALL", "en_US.UTF-8"},
                                             {"LANGUAGE", "en"},
                                             {"VANTORIX_LOG_DIR", dir.str()},
                                             {"XDG_DATA_HOME", data_home.str()}});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // The probe prints the button's text from the function that makes the window, so the second
    // line is Chinese only if the translations were in place by then.
    EXPECT_EQ(r.out, "stdout line\n确定\n");
    EXPECT_EQ(r.err.find("未找到Qt中文翻译"), std::string::npos) << r.err;
}

}  // namespace

int main(int argc, char** argv) {
    // QApplication chooses its platform plugin as it is constructed, so the variable has to be set
    // before. A value already in the environment is kept.
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
