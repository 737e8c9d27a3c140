#include "ui/desktop_hooks.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QProcess>

#include "core/log.h"
#include "core/run_mode.h"

namespace vantorix::ui {

#ifdef _WIN32
bool windows_shell_open(const QString& folder);  // shell_open_windows.cpp
#endif

namespace {

bool run_program_and_wait(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start();
    if (!process.waitForStarted(-1)) {
        log::warning("无法启动 " + program.toStdString() + ": " +
                     process.errorString().toStdString());
        return false;
    }
    process.closeWriteChannel();
    process.waitForFinished(-1);
    return true;
}

bool shell_open_folder(const QString& folder) {
#ifdef _WIN32
    return windows_shell_open(folder);
#else
    return QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
#endif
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

void open_folder(const DesktopHooks& hooks, const QString& folder) {
    if (is_macos()) {
        hooks.run_and_wait(QStringLiteral("open"), {folder});
    } else if (is_windows()) {
        hooks.shell_open(folder);
    } else {
        hooks.run_and_wait(QStringLiteral("xdg-open"), {folder});
    }
}

}  // namespace vantorix::ui
