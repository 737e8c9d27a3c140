#include "ui/desktop_hooks.h"

#include <QDesktopServices>
#include <QFileDialog>

namespace vantorix::ui {

DesktopHooks system_desktop() {
    DesktopHooks hooks;
    hooks.open_file_name = [](QWidget* parent, const QString& caption, const QString& filter) {
        return QFileDialog::getOpenFileName(parent, caption, QString(), filter);
    };
    hooks.existing_directory = [](QWidget* parent, const QString& caption) {
        return QFileDialog::getExistingDirectory(parent, caption);
    };
    hooks.open_url = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    return hooks;
}

}  // namespace vantorix::ui
