/*
 * Connects the window to the real desktop and opens folders through it. system_desktop fills the
 * table of hooks with the toolkit's dialogs and the local launch functions; open_folder picks a
 * hook by platform and calls it through the table it is given, so replaced hooks take effect there
 * too. The launch functions log their own failures, and open_folder adds the box for the user.
 */
#include "ui/desktop_hooks.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QProcess>

#include <string>

#include "core/log.h"
#include "core/run_mode.h"
#include "ui/result_boxes.h"

namespace vantorix::ui {

#ifdef _WIN32
bool windows_shell_open(const QString& folder);  // shell_open_windows.cpp
#endif

namespace {

// Blocks the calling thread until the program ends: both waits take -1, which means no time limit.
bool run_program_and_wait(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    // The program's output goes straight to this process's own output instead of gathering in
    // QProcess buffers.
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start();
    if (!process.waitForStarted(-1)) {
        log::warning("无法启动 " + program.toStdString() + ": " +
                     process.errorString().toStdString());
        return false;
    }
    // With its input closed, a program that reads standard input sees the end of it instead of
    // waiting forever.
    process.closeWriteChannel();
    process.waitForFinished(-1);
    // The exit status is tested first because the exit code means nothing after a crash.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        log::warning(program.toStdString() + " 未能完成，退出状态 " +
                     std::to_string(process.exitCode()));
        return false;
    }
    return true;
}

bool shell_open_folder(const QString& folder) {
#ifdef _WIN32
    const bool opened = windows_shell_open(folder);
#else
    const bool opened = QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
#endif
    if (!opened) log::warning("系统未能打开文件夹: " + folder.toStdString());
    return opened;
}

}  // namespace

DesktopHooks system_desktop() {
    DesktopHooks hooks;
    hooks.open_file_name = [](QWidget* parent, const QString& caption, const QString& filter) {
        return QFileDialog::getOpenFileName(parent, caption, QString(), filter);
    };
    hooks.existing_directory = [](QWidget* parent, const QString& caption) {
        return QFileDialog::getExistingDirectory(parent, caption);
    };
    hooks.open_url = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    hooks.run_and_wait = run_program_and_wait;
    hooks.shell_open = shell_open_folder;
    return hooks;
}

bool open_folder(const DesktopHooks& hooks, const QString& folder, QWidget* parent) {
    bool opened;
    if (is_macos()) {
        // The folder is passed as one argument with no shell between, so spaces in it need no
        // quoting.
        opened = hooks.run_and_wait(QStringLiteral("open"), {folder});
    } else if (is_windows()) {
        opened = hooks.shell_open(folder);
    } else {
        opened = hooks.run_and_wait(QStringLiteral("xdg-open"), {folder});
    }
    if (!opened) {
        show_open_failure_box(
            parent ? parent : QApplication::activeWindow(),
            QStringLiteral("无法打开文件夹，请手动前往：\n") + QDir::toNativeSeparators(folder));
    }
    return opened;
}

}  // namespace vantorix::ui
