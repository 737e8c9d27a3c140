// The picture files the window loads from the icons folder of the
// application directory.
#pragma once

#include <QPixmap>
#include <QString>

namespace vantorix::ui {

// Full path of `name` inside <application directory>/icons.
QString icon_path(const QString& name);

// Loads icons/`name`. On failure returns a null pixmap and sets `reason` to
// a short description naming the file.
QPixmap load_icon_picture(const QString& name, QString& reason);

}  // namespace vantorix::ui
