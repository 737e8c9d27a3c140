/*
 * Drives the agreement gate in three ways: in process, with a BoxWatcher answering the modal
 * dialog; as a whole start, by running the probe program and comparing what it prints; and from an
 * installed tree whose folders may be read-only. The saved file is the state that links one start
 * to the next, so several tests start twice to see whether the question comes back. A watcher has
 * to be set up before the gate is called, since that call does not return until the dialog is
 * answered.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCloseEvent>
#include <QPushButton>
#include <QtTest/QTest>

#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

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

// The whole file as saved, with the digits of the time left open. regex_match needs a match from
// the first byte to the last, so leftover bytes fail too.
const std::regex kSavedFile(
    "\\{\n  \"disclaimer_accepted\": true,\n  \"accept_time\": "
    "\"\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\"\n\\}");

// A box of another kind is recorded as a failure and comes back as null, so callers must test the
// result before using it.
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

// Looks at the top-level widgets of the whole process, so a window left open by earlier code in it
// would count as well.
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
        // A wrong box is closed at once; left open, it would keep the gate waiting.
        if (!dialog) return box->done(0);
        title = dialog->windowTitle();
        default_text = dialog->defaultButton() ? dialog->defaultButton()->text() : QString();
        // Escape and the title bar's close leave the dialog open.
        QTest::keyClick(dialog, Qt::Key_Escape);
        dialog->close();
        // Runs what the key press and the close may have left in the queue, so that a dialog
        // closing late is noticed before its state is read.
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
    // A writable application directory keeps it; no per-user folder is made.
    EXPECT_FALSE(std::filesystem::exists(dir.user_agreement_file().parent_path()));

    // The next start passes without a dialog.
    BoxWatcher second(click_accept);
    // Should the dialog show after all, the watcher accepts it so that the test does not hang, and
    // seen() then reports it.
    EXPECT_TRUE(ui::pass_agreement_gate());
    EXPECT_FALSE(second.seen());
}

TEST(AgreementGate, ButtonsHaveActionRolesAndTheStyleSheetPicksThemByText) {
    AppDir dir;
    QColor accept_colour, reject_colour;
    // Starting from InvalidRole, the role checks fail if the callback did not run.
    QMessageBox::ButtonRole accept_role = QMessageBox::InvalidRole,
                            reject_role = QMessageBox::InvalidRole;
    BoxWatcher watcher([&](QMessageBox* box) {
        auto* dialog = as_dialog(box);
        if (!dialog) return box->done(0);
        accept_role = dialog->buttonRole(dialog->accept_button);
        reject_role = dialog->buttonRole(dialog->reject_button);
        auto centre = [](QPushButton* b) {
            QImage image = b->grab().toImage();
            // Halfway across and an eighth of the way down, the sample falls on the background
            // above the centred caption: in an image of 160 by 40 pixels it is the pixel (80, 5).
            return image.pixelColor(image.width() / 2, image.height() / 8);
        };
        accept_colour = centre(dialog->accept_button);
        reject_colour = centre(dialog->reject_button);
        dialog->reject_button->click();
    });
    EXPECT_FALSE(ui::pass_agreement_gate());
    // QMessageBox does not take an action-role button as its escape button, as it would a lone
    // reject-role one, so Escape has no button to press.
    EXPECT_EQ(accept_role, QMessageBox::ActionRole);
    EXPECT_EQ(reject_role, QMessageBox::ActionRole);
    // Green gradient on the agree button, pale grey on the decline button.
    EXPECT_GT(accept_colour.green(), accept_colour.red() + 60)
        << accept_colour.name().toStdString();
    // The tolerance of 8 lets red run from 228 to 244 (0xec is 236) and blue from 233 to 249 (0xf1
    // is 241), so small differences in rendering pass.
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
    // Declining is an ordinary answer, not an error, so it leaves no record.
    EXPECT_TRUE(log.records().empty());
}

TEST(AgreementGate, DialogRunReturnsAcceptedOnlyForTheAgreeButton) {
    AppDir dir;
    // One dialog object is run twice, so the second run also shows that the first answer does not
    // stick. The gate is not called here: the file comes from the dialog's own run.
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
    // Cut off inside "true", so parsing fails instead of finding a value that means no; this is
    // what puts a record in the log before the dialog comes.
    write_file(dir.agreement_file(), "{\"disclaimer_accepted\": tru");
    LogCapture log;
    BoxWatcher watcher(click_accept);
    EXPECT_TRUE(ui::pass_agreement_gate());
    EXPECT_TRUE(watcher.seen());
    EXPECT_TRUE(log.contains_prefix(log::Level::Error, "读取免责声明配置失败: "));
    EXPECT_TRUE(std::regex_match(read_file(dir.agreement_file()), kSavedFile));
}

TEST(AgreementGate, UnwritableFoldersLogAndStillOpenTheWindowThenAskAgain) {
    // Neither the application directory nor the per-user folder can be made:
    // a file stands in the way of each, whoever runs the test.
    AppDir dir("file.txt/sub", "file.txt/vantorix");
    write_file(dir.temp() / "file.txt", "x");
    write_file(dir.user_temp() / "file.txt", "x");
    LogCapture log;
    {
        // The scope ends this watcher before the next one is set up, so the second dialog has a
        // watcher of its own.
        BoxWatcher watcher(click_accept);
        EXPECT_TRUE(ui::pass_agreement_gate());  // the window still opens
        EXPECT_TRUE(watcher.seen());
    }
    EXPECT_TRUE(log.contains_prefix(log::Level::Error, "保存免责声明配置失败: "));
    BoxWatcher next_start(click_accept);
    // With nothing stored, the earlier yes held for that one start, and the question comes back.
    EXPECT_TRUE(ui::pass_agreement_gate());
    EXPECT_TRUE(next_start.seen());
}

TEST(AgreementGate, UnwritableApplicationDirectoryKeepsTheAgreementPerUserAndAsksOnce) {
    AppDir dir("file.txt/sub");
    write_file(dir.temp() / "file.txt", "x");
    // The place is settled before anything is saved: with the application directory barred, the
    // path is already the per-user one.
    EXPECT_EQ(DISCLAIMER_CONFIG(), dir.user_agreement_file().string());
    LogCapture log;
    {
        BoxWatcher watcher(click_accept);
        EXPECT_TRUE(ui::pass_agreement_gate());
        EXPECT_TRUE(watcher.seen());
    }
    // The per-user folder was made for it.
    EXPECT_TRUE(std::regex_match(read_file(dir.user_agreement_file()), kSavedFile));
    // Falling back to the per-user folder is no failure and logs nothing.
    EXPECT_TRUE(log.records().empty());
    BoxWatcher next_start(click_accept);
    EXPECT_TRUE(ui::pass_agreement_gate());
    EXPECT_FALSE(next_start.seen());
}

// The whole start of the real program around the gate.
TEST(AgreementGate, WholeStartEndsWithZeroWhenDeclinedAndShowsTheWindowWhenAgreed) {
    AppDir dir;
    vantorix::testing::TempDir data_home;
    // The runs share both folders, so the file that the second one writes is what the third one
    // finds. The offscreen platform lets the probe run without a display, and the data home of its
    // own keeps it out of the real user's folder.
    auto run = [&](const std::string& answer) {
        return vantorix::testing::run_process({GATE_PROBE, answer},
                                              {{"QT_QPA_PLATFORM", "offscreen"},
                                               {"VANTORIX_APP_DIR", dir.path().string()},
                                               {"XDG_DATA_HOME", data_home.str()}});
    };
    auto declined = run("decline");
    EXPECT_EQ(declined.exit_code, 0) << declined.err;
    EXPECT_EQ(declined.out, "dialog\n");
    EXPECT_FALSE(std::filesystem::exists(dir.agreement_file()));

    auto agreed = run("accept");
    EXPECT_EQ(agreed.exit_code, 0) << agreed.err;
    EXPECT_EQ(agreed.out, "dialog\nwindow shown\n");
    EXPECT_TRUE(std::regex_match(read_file(dir.agreement_file()), kSavedFile));

    // Answers "decline" on purpose: if the dialog did show, the window would not, so an unwanted
    // question cannot go unnoticed.
    auto later = run("decline");
    EXPECT_EQ(later.exit_code, 0);
    EXPECT_EQ(later.out, "window shown\n");  // no dialog once agreed
}

namespace {

namespace fs = std::filesystem;

// The installed layout in a temporary folder: PREFIX/bin/gate_probe and
// PREFIX/share/vantorix/icons, and a data home for the per-user folder.
// Runs the program as a user the folders' permissions hold for: as root,
// which no mode bit stops, through setpriv as "nobody".
class InstalledTree {
  public:
    // The current user makes and fills the folders, opens them to others for reading and, as root,
    // hands the data home to nobody. An obstacle met in the root part does not throw but is kept
    // as a reason, so callers must ask unusable() before run().
    InstalledTree() {
        fs::create_directories(bin());
        fs::create_directories(share() / "icons");
        // A copy, so that the program starts from the tree's own bin folder and finds its
        // surroundings from there.
        fs::copy_file(GATE_PROBE, bin() / "gate_probe");
        for (const auto& entry : fs::directory_iterator(VANTORIX_ICONS_DIR))
            fs::copy_file(entry.path(), share() / "icons" / entry.path().filename());
        fs::create_directories(data_home());
        // Sets mode 0755 whatever the umask left, so that another user can enter and read the
        // folders. PREFIX/share is listed too, as create_directories made it on the way.
        for (const fs::path& p : {prefix_.path(), bin(), share().parent_path(), share(),
                                  share() / "icons", data_home()})
            fs::permissions(p, fs::perms::owner_all | fs::perms::group_read |
                                   fs::perms::group_exec | fs::perms::others_read |
                                   fs::perms::others_exec);
        if (geteuid() == 0) {
            if (!fs::exists("/usr/bin/setpriv"))
                runner_ = "running as root without setpriv: no folder can be made read-only";
            else if (chown(data_home().c_str(), kNobody, kNobody) != 0)
                runner_ = "cannot hand the data home to nobody";
            // Passing through a folder takes its execute bit, so the folders above the prefix are
            // checked up to the root. For a prefix right under /tmp these are /tmp and then /; the
            // root is its own parent, so the step from it gives an empty path to end the loop. A
            // reason already found ends it as well.
            for (fs::path p = prefix_.path().parent_path(); runner_.empty() && !p.empty();
                 p = p == p.root_path() ? fs::path() : p.parent_path())
                if ((fs::status(p).permissions() & fs::perms::others_exec) == fs::perms::none)
                    runner_ = "nobody cannot reach the temporary folder " + p.string();
        }
    }

    // Why the folders' permissions cannot be tested here; empty when they can.
    const std::string& unusable() const { return runner_; }

    fs::path bin() const { return prefix_ / "bin"; }
    fs::path share() const { return prefix_ / "share" / "vantorix"; }
    fs::path data_home() const { return prefix_ / "data"; }
    fs::path user_dir() const { return data_home() / "vantorix"; }

    // Removing the owner's bit is enough, as the constructor gave group and others no write bit.
    // TempDir's destructor puts the owner's bits back before it deletes the tree.
    void make_read_only() const {
        for (const fs::path& p : {bin(), share()})
            fs::permissions(p, fs::perms::owner_write, fs::perm_options::remove);
    }

    vantorix::testing::ProcessResult run(const std::string& answer) const {
        std::vector<std::string> argv;
        // setpriv switches user and group and then becomes the program after "--", so the exit
        // code and output are the probe's own. Clearing the groups drops root's supplementary
        // ones, which might still grant access.
        if (geteuid() == 0)
            argv = {"/usr/bin/setpriv", "--reuid=" + std::to_string(kNobody),
                    "--regid=" + std::to_string(kNobody), "--clear-groups", "--"};
        argv.push_back((bin() / "gate_probe").string());
        argv.push_back(answer);
        // Must come right after the answer: the probe looks for this word as its second argument
        // and otherwise makes a development run.
        argv.push_back("packaged");
        return vantorix::testing::run_process(argv, {{"QT_QPA_PLATFORM", "offscreen"},
                                                     {"VANTORIX_APP_DIR", ""},
                                                     {"VANTORIX_LOG_DIR", ""},
                                                     {"XDG_DATA_HOME", data_home().string()}});
    }

  private:
    static constexpr unsigned kNobody = 65534;
    vantorix::testing::TempDir prefix_;
    // The reason that unusable() hands out; empty while no obstacle was found.
    std::string runner_;
};

}  // namespace

// The fault this mends: an install the user cannot write could not start.
TEST(InstalledLayout, ReadOnlyInstallKeepsLogAndAgreementPerUserAndAsksOnce) {
    InstalledTree tree;
    // Comes before any folder is changed or program run, as run() relies on setpriv when the test
    // is root.
    if (!tree.unusable().empty()) GTEST_SKIP() << tree.unusable();
    tree.make_read_only();

    auto first = tree.run("accept");
    EXPECT_EQ(first.exit_code, 0) << first.err;
    EXPECT_EQ(first.out, "dialog\nwindow shown\n");
    EXPECT_EQ(read_file(tree.user_dir() / "app.log"), "");
    EXPECT_TRUE(
        std::regex_match(read_file(tree.user_dir() / "disclaimer_config.json"), kSavedFile));
    // Nothing may appear in the install itself, or the per-user files would be mere duplicates.
    EXPECT_FALSE(fs::exists(tree.bin() / "app.log"));
    EXPECT_FALSE(fs::exists(tree.share() / "disclaimer_config.json"));

    auto second = tree.run("decline");
    EXPECT_EQ(second.exit_code, 0) << second.err;
    EXPECT_EQ(second.out, "window shown\n");  // asked once per user
}

TEST(InstalledLayout, WritableInstallKeepsLogBesideTheProgramAndTheAgreementInShare) {
    InstalledTree tree;
    // As the folders' owner, so they can be written.
    vantorix::testing::ProcessResult first =
        vantorix::testing::run_process({(tree.bin() / "gate_probe").string(), "accept", "packaged"},
                                       {{"QT_QPA_PLATFORM", "offscreen"},
                                        {"VANTORIX_APP_DIR", ""},
                                        {"VANTORIX_LOG_DIR", ""},
                                        {"XDG_DATA_HOME", tree.data_home().string()}});
    EXPECT_EQ(first.exit_code, 0) << first.err;
    EXPECT_EQ(first.out, "dialog\nwindow shown\n");
    EXPECT_EQ(read_file(tree.bin() / "app.log"), "");
    EXPECT_TRUE(std::regex_match(read_file(tree.share() / "disclaimer_config.json"), kSavedFile));
    // A folder here would mean that the per-user fallback was taken although the install could be
    // written.
    EXPECT_FALSE(fs::exists(tree.user_dir()));
}

// "Open with": the workbook named last on the command line fills both path
// fields; the toolkit's own options before it are the toolkit's.
TEST(AgreementGate, WholeStartTakesTheWorkbookNamedOnTheCommandLine) {
    AppDir dir;
    // With the agreement in place no dialog comes up, so the expected output has no "dialog" line;
    // "accept" is passed because the probe requires an answer.
    dir.accept_agreement();
    vantorix::testing::TempDir data_home;
    vantorix::testing::TempDir folder;
    // The space and the Chinese characters show that the path comes through the command line and
    // the output unchanged.
    const fs::path workbook = folder / "商品 清单.xlsx";
    write_file(workbook, "not read before Start");
    auto run = [&](const std::vector<std::string>& args) {
        std::vector<std::string> argv{GATE_PROBE, "accept"};
        argv.insert(argv.end(), args.begin(), args.end());
        return vantorix::testing::run_process(argv, {{"QT_QPA_PLATFORM", "offscreen"},
                                                     {"VANTORIX_APP_DIR", dir.path().string()},
                                                     {"XDG_DATA_HOME", data_home.str()}});
    };
    // QApplication takes "-style fusion" out of the arguments, so the workbook is the last one
    // either way; the output field gets the folder that holds it.
    auto given = run({"-style", "fusion", workbook.string()});
    EXPECT_EQ(given.exit_code, 0) << given.err;
    EXPECT_EQ(given.out,
              "window shown\nworkbook: " + workbook.string() + "\noutput: " + folder.str() + "\n");

    // Once the toolkit has taken its option, "extra" is last and the workbook before it is not
    // picked up. The file field stays empty, so the probe prints neither path.
    auto not_last = run({workbook.string(), "-style", "fusion", "extra"});
    EXPECT_EQ(not_last.exit_code, 0) << not_last.err;
    EXPECT_EQ(not_last.out, "window shown\n");
}
