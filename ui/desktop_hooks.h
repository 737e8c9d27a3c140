// The window's ways out to the desktop: the file dialogs and the default web
// browser. Each is a replaceable function so that tests can answer a dialog
// or record an address without a real desktop.
#pragma once

#include <QString>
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
};

// The real dialogs and browser.
DesktopHooks system_desktop();

}  // namespace vantorix::ui
