// The window's ways out to the desktop: the file dialogs, the default web
// browser and the system's file browser. Each is a replaceable function so
// that tests can answer a dialog or record an address without a real
// desktop.
#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>

class QWidget;

namespace vantorix::ui {

struct DesktopHooks {
    // The toolkit's open-file dialog; the chosen path, or empty on cancel.
    std::function<QString(QWidget* parent, const QString& caption, const QString& filter)>
        open_file_name;
    // The toolkit's folder dialog; the chosen folder, or empty on cancel.
    std::function<QString(QWidget* parent, const QString& caption)> existing_directory;
    // Asks the default web browser to open `url`; whether one took it.
    std::function<bool(const QUrl& url)> open_url;
    // Runs `program` (found on PATH) with `arguments`, no shell, and waits
    // for it to end. False, with a WARNING in the program log, when it could
    // not be started or did not end with exit status 0.
    std::function<bool(const QString& program, const QStringList& arguments)> run_and_wait;
    // Hands `folder` to the Windows shell's default action (which opens it)
    // without waiting; false when the shell refused. Builds for other
    // systems ask the desktop to open the folder instead.
    std::function<bool(const QString& folder)> shell_open;
};

// Opens `folder` in the system's file browser: "open FOLDER" on macOS and
// "xdg-open FOLDER" on systems other than Windows, each waited for, and the
// shell's default action on Windows. When that fails, a "无法打开" box over
// `parent` (or the active window) names the folder for the user to go to by
// hand; the result says whether the folder was opened.
bool open_folder(const DesktopHooks& hooks, const QString& folder, QWidget* parent = nullptr);

// The real dialogs and browser.
DesktopHooks system_desktop();

}  // namespace vantorix::ui
